// Vesper: the alarm device configuration program.
#include "Clients/Vesper/MainForm.h"

int main(int argc, char** argv) { return vesper::RunVesper(argc, argv); }
