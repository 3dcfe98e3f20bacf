// The parameter values the simulated ZigBee modules of the radio tools'
// tests and benchmark hold (hex, as the module keeps them): every
// parameter of the settings editor, for any device type.
#pragma once

#include <utility>
#include <vector>

namespace radiotest {

inline const std::vector<std::pair<const char*, const char*>> kZigBeeValues = {
    {"VR", "21A7"}, {"CH", "0F"}, {"ID", "0000000000001234"}, {"DH", "00000000"}, {"DL", "0000FFFF"},
    {"MP", "FFFE"}, {"NC", "0C"}, {"NP", "0054"}, {"DD", "000A0003"}, {"OP", "00000000000000AB"},
    {"NH", "1E"}, {"BH", "00"}, {"OI", "5A3C"}, {"NT", "3C"}, {"NO", "03"}, {"SC", "7FFF"},
    {"SD", "03"}, {"ZS", "00"}, {"NJ", "FF"}, {"JV", "01"}, {"NW", "1C20"}, {"JN", "00"},
    {"AR", "FF"}, {"DJ", "00"}, {"II", "00"}, {"EE", "01"}, {"EO", "00"}, {"PL", "04"},
    {"PM", "01"}, {"DB", "28"}, {"PP", "0012"}, {"AP", "01"}, {"AO", "00"}, {"BD", "03"},
    {"NB", "00"}, {"SB", "00"}, {"IR", "0000"}, {"LT", "0000"}, {"RP", "0028"}, {"%V", "0C20"},
    {"V+", "0000"}, {"HV", "1E41"}, {"AI", "00"}, {"SM", "00"}, {"SN", "0001"}, {"SP", "0020"},
    {"ST", "1388"}, {"SO", "00"}, {"WH", "0000"}, {"PO", "0000"}, {"PR", "0010"}, {"IC", "0000"},
    {"D0", "01"}, {"D1", "00"}, {"D2", "02"}, {"D3", "03"}, {"D4", "04"}, {"D5", "01"},
    {"D6", "00"}, {"D7", "01"}, {"P0", "01"}, {"P1", "00"}, {"P2", "00"},
};

}  // namespace radiotest
