/*
 * Converts legacy-encoded text to UTF-8 with iconv. Encoding Standard names are first mapped to
 * glibc's names. A Converter owns the descriptor, so it is closed on every return. The whole input
 * is converted in one call into a buffer sized in advance, followed by a flush call, and the
 * buffer is then cut to what was written.
 */
#ifndef _WIN32

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/transcode.h"
#include "support/format.h"

namespace quorvex::platform {

namespace {

// glibc's names where they differ from the Encoding Standard's.
std::string IconvName(std::string_view encoding) {
  // std::less<> lets find take the string_view without building a string. Names not in the table,
  // such as "windows-1252", pass through unchanged.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"macintosh", "MACINTOSH"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"},
      {"windows-874", "CP874"},
      {"Big5", "BIG5-HKSCS"},
      {"EUC-KR", "CP949"},
      {"Shift_JIS", "CP932"},
      {"ISO-8859-8-I", "ISO-8859-8"},
  };
  auto it = names.find(encoding);
  return it != names.end() ? it->second : std::string(encoding);
}

// Owns one conversion descriptor.
class Converter {
 public:
  explicit Converter(const std::string& from) : cd_(::iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (valid()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open signals failure with (iconv_t)-1, so the destructor closes only a descriptor that
  // opened.
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

support::Result<std::string> TranscodeToUtf8(std::string_view bytes, std::string_view encoding) {
  Converter converter(IconvName(encoding));
  if (!converter.valid()) return support::Errorf("encoding %s is not supported", std::string(encoding));
  std::string out;
  // Every legacy character becomes at most four bytes of UTF-8.
  out.resize(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* to = out.data();
  size_t toLeft = out.size();
  // The second call, with null input, writes any closing shift sequence. Either failure reports
  // the count of input bytes consumed so far.
  if (::iconv(converter.get(), &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1) ||
      ::iconv(converter.get(), nullptr, nullptr, &to, &toLeft) == static_cast<size_t>(-1)) {
    return support::Errorf("text is not valid %s at byte %d", std::string(encoding),
                           static_cast<int>(bytes.size() - inLeft));
  }
  // toLeft is the unused tail of the buffer.
  out.resize(out.size() - toLeft);
  return out;
}

}  // namespace quorvex::platform

#endif
