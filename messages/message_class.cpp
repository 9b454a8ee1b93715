#include "messages/class_log.h"

namespace stelltext {
namespace {

struct ClassInfo {
    std::u16string_view file;
    uint32_t event_id;
};

// Indexed by class; the first row (debug) also serves every value outside the list.
constexpr ClassInfo kClasses[] = {
    {u"STWK_Log_Debug.txt", 0x610C0D05},   {u"STWK_Log_Error.txt", 0x610C0D04},
    {u"STWK_Log_Unknown.txt", 0x610C0D03}, {u"STWK_Log_Revoked.txt", 0x610C0D02},
    {u"STWK_Log_Good.txt", 0x610C0D01},    {u"STWK_Log_CRL.txt", 0x610C0D06},
};

const ClassInfo& InfoOf(uint32_t message_class) {
    return message_class < std::size(kClasses) ? kClasses[message_class] : kClasses[0];
}

}  // namespace

std::u16string_view LogFileName(uint32_t message_class) {
    return InfoOf(message_class).file;
}

uint32_t EventIdOfClass(uint32_t message_class) {
    return InfoOf(message_class).event_id;
}

}  // namespace stelltext
