// JobRoster: the script tasks of the server on this machine; stops selected runs.
#include "Clients/ListViewer/ListViewerForm.h"

int main(int argc, char** argv) { return listviewer::RunViewer(argc, argv, listviewer::JobRosterKind()); }
