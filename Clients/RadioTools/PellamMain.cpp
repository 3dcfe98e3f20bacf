// Pellam: the XBee ZB (ZigBee) devices of the server's ZB service.
#include "Clients/RadioTools/MainForm.h"

int main(int argc, char** argv) { return radiotools::RunRadioTool(argc, argv, radiotools::PellamKind()); }
