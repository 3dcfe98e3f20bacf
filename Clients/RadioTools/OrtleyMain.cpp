// Ortley: the XBee 802.15.4 devices of the server's XBEE service.
#include "Clients/RadioTools/MainForm.h"

int main(int argc, char** argv) { return radiotools::RunRadioTool(argc, argv, radiotools::OrtleyKind()); }
