/*
 * Maps a message class to its log file name and event id through one table indexed by the class
 * value.
 */
#include "messages/class_log.h"

#include "messages/message_ids.h"

namespace stelltext {
namespace {

struct ClassInfo {
    std::u16string_view file;
    uint32_t event_id;
};

// Indexed by class; the first row (debug) also serves every value outside the list.
constexpr ClassInfo kClasses[] = {
    {u"STWK_Log_Debug.txt", msg::kLogClassDebug},
    {u"STWK_Log_Error.txt", msg::kLogClassError},
    {u"STWK_Log_Unknown.txt", msg::kLogClassUnknown},
    {u"STWK_Log_Revoked.txt", msg::kLogClassRevoked},
    {u"STWK_Log_Good.txt", msg::kLogClassGood},
    {u"STWK_Log_CRL.txt", msg::kLogClassCrl},
};

const ClassInfo& InfoOf(uint32_t message_class) {
    // Values past the table fall back to row 0: class 9 gets the debug file and the debug event
    // id.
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
