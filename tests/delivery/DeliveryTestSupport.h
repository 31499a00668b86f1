#pragma once
// Helpers of the delivery tests: reading a written PDF back with poppler-utils,
// decoding its page pictures with libjpeg-turbo and their QR codes with zbarimg,
// and recording what reaches the log and the user.
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace deliverytest {

// "Key: value" lines of pdfinfo.
std::map<std::string, std::string> pdfInfo(const std::filesystem::path& pdf);

struct PdfImage {
    int page = 0;
    int width = 0;
    int height = 0;
    std::string encoding;  // "jpeg" for a DCT picture
};
// The rows of pdfimages -list.
std::vector<PdfImage> pdfImages(const std::filesystem::path& pdf);

// The pictures of a PDF as stored (JPEG bytes), in page order.
std::vector<std::string> pdfJpegs(const std::filesystem::path& pdf, const std::filesystem::path& workDir);

// A decoded JPEG: RGB, three bytes a pixel.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    const unsigned char* at(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};
Rgb decodeJpeg(const std::string& jpeg);
// A JPEG of one colour.
std::string solidJpeg(int width, int height, unsigned char r, unsigned char g, unsigned char b);

// The QR codes zbarimg finds in a picture file (empty when none).
std::string decodeQr(const std::filesystem::path& picture);

class RecordingLog final : public Log {
public:
    void log(int16_t code, const std::string& text) override {
        std::lock_guard<std::mutex> l(m_);
        entries.emplace_back(code, text);
    }
    std::vector<std::pair<int16_t, std::string>> entries;

private:
    std::mutex m_;
};

class RecordingUi final : public UserInterface {
public:
    void asyncNotify(const std::string& m) override { notices.push_back(m); }
    void notify(const std::string& m) override { notices.push_back(m); }
    bool ask(const std::string&) override { return false; }
    void error(const FmException& e) override { errors.emplace_back(e.code(), e.what()); }
    bool start() override { return true; }
    void end() override {}
    std::vector<std::string> notices;
    std::vector<std::pair<int, std::string>> errors;
};

}  // namespace deliverytest
