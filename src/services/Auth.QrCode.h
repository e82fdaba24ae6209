#pragma once

#include <string>
#include <string_view>
#include <vector>

// A QR code of a text (libqrencode, error correction level M): its modules, and the two forms
// enrolment shows it in.
struct TQrCode {
    int Size = 0;           // modules per side, without the quiet zone
    std::vector<bool> Dark; // Size * Size, row by row
    bool At(int x, int y) const { return x >= 0 && y >= 0 && x < Size && y < Size && Dark[y * Size + x]; }
};

// Raises Exception when the text cannot be encoded (too long).
TQrCode EncodeQrCode(std::string_view text);
// An SVG image, dark modules on white with a quiet zone of four modules, one path.
std::string QrCodeSvg(const TQrCode& code);
// Lines for a terminal: two module rows per line in Unicode half blocks, light modules drawn as
// ink, so that a terminal with a dark background shows dark modules dark; a quiet zone of two.
std::string QrCodeText(const TQrCode& code);
