#pragma once
// The core keeps text as UTF-8 bytes; Qt wants it as QString.

#include <string_view>

#include <QString>

namespace ostrel::desktop {

inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace ostrel::desktop
