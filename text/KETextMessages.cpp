// Raising an error whose message is a text: each distinct (severity,
// message) pair is registered once per thread and keeps its code.
#include <map>
#include <string>
#include <utility>

#include "include/KEErrors.h"
#include "support/KEAlloc.h"
#include "support/KEErrorMessages.h"
#include "support/KEExceptions.h"
#include "text/KEText.h"
#include "text/KETextOps.h"
#include "text/KETextSlice.h"

namespace {

using MessageString = std::basic_string<char, std::char_traits<char>, KEAllocator<char>>;
using MessageKey = std::pair<int8_t, MessageString>;

}  // namespace

// Ordered by severity, then by the message bytes.
struct KETextMessageMap : public KEAlloc {
    std::map<MessageKey, KEErrorCode, std::less<MessageKey>, KEAllocator<std::pair<const MessageKey, KEErrorCode>>>
        codes;
};

void KETextMessageMapDestroy(KETextMessageMap* map) noexcept { delete map; }

void KEErrorRaiseMessageText(int8_t severity, KEText text) {
    KETextPtr owned(text);
    const char* message = KETextGetEncoded(text, 0);
    KETextSlice* slice = KETextGetSlice();
    if (!slice) KERaiseFatal(KE_ERR_GENERAL);
    if (!slice->messageMap) slice->messageMap = new KETextMessageMap;
    MessageKey key(severity, MessageString(message));
    auto& codes = slice->messageMap->codes;
    KEErrorCode code;
    if (auto found = codes.find(key); found != codes.end()) {
        code = found->second;
    } else {
        code = KEErrorRegisterMessage(severity, message);
        codes.emplace(std::move(key), code);
    }
    owned.reset();
    KERaiseFatal(code);
}
