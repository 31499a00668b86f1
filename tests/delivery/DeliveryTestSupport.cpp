/*
 * Turns PDFs and pictures into plain values that tests can compare. The PDF and QR readers run
 * command-line tools through runCommand and parse their output, while the JPEG helpers call
 * TurboJPEG in process. Pictures taken out by pdfJpegs can go straight to decodeJpeg, and
 * solidJpeg makes input of a known colour.
 */
#include "delivery/DeliveryTestSupport.h"

#include "delivery/SmtpPeer.h"
#include "support/TempDir.h"

#include <turbojpeg.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace deliverytest {

namespace fs = std::filesystem;

std::map<std::string, std::string> pdfInfo(const fs::path& pdf) {
    std::map<std::string, std::string> out;
    // Error output is merged in, so a complaint with a colon also becomes an entry.
    std::istringstream in(runCommand("pdfinfo " + quoted(pdf) + " 2>&1"));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first colon, so a time in the value stays whole. A blank value ends up
        // empty, and a repeated key keeps its last value.
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out[line.substr(0, colon)] = value;
    }
    return out;
}

std::vector<PdfImage> pdfImages(const fs::path& pdf) {
    std::vector<PdfImage> out;
    std::istringstream in(runCommand("pdfimages -list " + quoted(pdf)));
    std::string line;
    std::getline(in, line);  // header
    std::getline(in, line);  // rule
    while (std::getline(in, line)) {
        std::istringstream row(line);
        PdfImage img;
        std::string num, type, color, comp, bpc;
        // The text fields are read just to step over columns. A row too short to reach the
        // encoding is dropped.
        row >> img.page >> num >> type >> img.width >> img.height >> color >> comp >> bpc >> img.encoding;
        if (row) out.push_back(img);
    }
    return out;
}

// workDir should be empty beforehand, as .jpg files already there would be returned too. Pictures
// not stored as JPEG get another extension and are left out.
std::vector<std::string> pdfJpegs(const fs::path& pdf, const fs::path& workDir) {
    fs::create_directories(workDir);
    runCommand("pdfimages -j " + quoted(pdf) + " " + quoted(workDir / "img"));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(workDir))
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    // Directory order is unspecified; the numbers in the file names restore page order.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(testsupport::readFile(f));
    return out;
}

Rgb decodeJpeg(const std::string& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, data, jpeg.size(), &w, &h, &sub, &cs) != 0) {
        tjDestroy(tj);
        throw std::runtime_error("not a JPEG");
    }
    // Widened before multiplying, so a large picture cannot overflow int.
    Rgb out{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 3)};
    int rc = tjDecompress2(tj, data, jpeg.size(), out.pixels.data(), w, 0, h, TJPF_RGB, 0);
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("JPEG decoding failed");
    return out;
}

std::string solidJpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> px(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Full colour resolution at quality 90 is still lossy, so compare decoded pixels with a
    // tolerance.
    tjCompress2(tj, px.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

std::string decodeQr(const fs::path& picture) {
    // Errors are discarded, so an unreadable picture gives the same empty text as one without a
    // code.
    std::string out = runCommand("zbarimg --quiet --raw " + quoted(picture) + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace deliverytest
