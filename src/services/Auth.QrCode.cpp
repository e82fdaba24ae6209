/*
 * Turns text into a grid of modules through libqrencode, then draws that grid as SVG or terminal
 * text; both drawings depend only on the grid.
 */
#include "services/Auth.QrCode.h"

#include <memory>

#include <qrencode.h>

#include "platform/os/Os.Exception.h"

TQrCode EncodeQrCode(std::string_view text) {
    const std::string input(text);
    // Version 0 lets the library pick the smallest symbol that fits. It reads a C string, so text
    // after a NUL byte is dropped.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!encoded) throw Exception("the text cannot be drawn as a QR code");
    TQrCode code;
    code.Size = encoded->width;
    code.Dark.resize(static_cast<size_t>(code.Size) * code.Size);
    // Only the lowest bit of each byte means dark; the higher bits carry other flags.
    for (size_t i = 0; i < code.Dark.size(); ++i)
        code.Dark[i] = (encoded->data[i] & 1) != 0;
    return code;
}

std::string QrCodeSvg(const TQrCode& code) {
    constexpr int QUIET = 4;
    const std::string side = std::to_string(code.Size + 2 * QUIET);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                      "\" shape-rendering=\"crispEdges\"><rect width=\"" + side + "\" height=\"" + side +
                      "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    for (int y = 0; y < code.Size; ++y)
        for (int x = 0; x < code.Size; ++x)
            if (code.At(x, y))
                svg += "M" + std::to_string(x + QUIET) + " " + std::to_string(y + QUIET) + "h1v1h-1z";
    return svg + "\"/></svg>";
}

std::string QrCodeText(const TQrCode& code) {
    constexpr int QUIET = 2;
    std::string text;
    // With Size 21, y runs from -2 to 22, giving 13 lines; the last one's lower row, 23, is
    // outside the grid, where At answers false, so it is drawn light.
    for (int y = -QUIET; y < code.Size + QUIET; y += 2) {
        for (int x = -QUIET; x < code.Size + QUIET; ++x) {
            const bool top = !code.At(x, y), bottom = !code.At(x, y + 1); // light modules are ink
            text += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        text += '\n';
    }
    return text;
}
