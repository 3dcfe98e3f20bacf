// Hadley: the login sessions of the server on this machine; deletes selected ones.
#include "Clients/ListViewer/ListViewerForm.h"

int main(int argc, char** argv) { return listviewer::RunViewer(argc, argv, listviewer::HadleyKind()); }
