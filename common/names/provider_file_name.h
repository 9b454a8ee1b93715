#pragma once

#include <string_view>

namespace common {

// The name the revocation provider is registered under with the dispatcher, which loads it as
// "libstellcapi.so" from the install folder.
inline constexpr std::u16string_view kProviderFileName = u"stellcapi.dll";

}  // namespace common
