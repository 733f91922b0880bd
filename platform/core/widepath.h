// The wide-character path functions see a path as Windows shows it: UTF-16,
// '\' between the folders. A Linux path is bytes, '/' between the folders,
// and may hold a '\' inside a name, or bytes that are not UTF-8. The two
// forms convert both ways without loss:
//   '/'                       <-> '\'
//   '\' inside a name         <-> U+F05C (private use, as Windows' own file
//                                 systems show a character they cannot hold)
//   UTF-8 of any other character <-> that character in UTF-16
//   any other byte B (not UTF-8, or the UTF-8 of U+F05C itself)
//                             <-> the lone surrogate U+DC00 + B
// A Windows path also takes '/' between the folders, as Windows does.
#pragma once

#include <string>

namespace tpx::core {

std::u16string WindowsPath(const std::string& linuxPath);
std::string LinuxPath(const std::u16string& windowsPath);

} // namespace tpx::core
