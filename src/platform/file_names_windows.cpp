#ifdef _WIN32

#include <cctype>
#include <string>

#include "platform/file_names.h"
#include "support/upper_case.h"

namespace quorvex::platform {
namespace {

// A device name that Windows opens in every folder, whatever follows its
// first dot: "NUL", "con.txt", "COM1 .log".
bool IsDeviceName(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string_view UnkeptFileName(std::string_view element) {
  if (element.size() >= 2 && element[1] == ':' && std::isalpha(static_cast<unsigned char>(element[0])) != 0) {
    return "a drive";
  }
  if (IsDeviceName(element)) return "a device";
  if (element.ends_with('.') || element.ends_with(' ')) return "a name whose trailing dots and blanks are dropped";
  return {};
}

std::string FileNameKey(std::string_view name) {
  // The file systems of Windows compare names by the upper-case form of
  // each character. A character that a given volume's table does not fold
  // (a newer one, one beyond 16 bits) costs at most a suffix on a name that
  // was free; a fold missed here would let one download replace another.
  return support::SimpleUpperCase(name);
}

}  // namespace quorvex::platform

#endif  // _WIN32
