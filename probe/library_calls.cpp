/*
 * One support library object for the tool, built at its first call and kept.
 */
#include "probe/library_calls.h"

namespace probe {

desktop::SupportLibrary& StellprobeLibrary() {
    static desktop::SupportLibrary library(kSupportLibraryFile, QString::fromLatin1(kProgramTitle));
    return library;
}

}  // namespace probe
