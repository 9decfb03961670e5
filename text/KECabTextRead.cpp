// Reading a cabinet's text form: the entry grammar over the tokenizer.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"
#include "text/KECab.h"
#include "text/KECabText.h"
#include "text/KECabTextLexer.h"
#include "text/KEText.h"

namespace {

using namespace ke_cabtext;

using CabHolder = KECabHolder;

// A recursive-descent reader: ReadBody handles the entries of one cabinet, ReadValue one value,
// and a nested cabinet leads back to ReadBody. ReadValue stops right after its value, so ReadBody
// fetches the closing bracket itself.
class Reader {
public:
    explicit Reader(KEStm stm) : lexer_(stm) {}

    // Null when the first token is not "<<".
    KECab ReadTop() {
        // An empty stream also gives null here, since the end token is no word. Past this point a
        // syntax error raises instead.
        Next();
        if (!IsWord("<<")) return nullptr;
        return ReadBody(1);
    }

private:
    void Next() { lexer_.Next(); }
    bool IsWord(const char* text) const { return lexer_.IsWord(text); }
    void ReadStringValue(Bytes& out) { lexer_.ReadStringValue(out); }

    // The entries after "<<" up to the matching ">>".
    KECab ReadBody(int depth) {
        // The top cabinet is depth 1, so exactly kKECabMaxDepth levels pass. Checking before the
        // cabinet is made also bounds the recursion.
        if (depth > kKECabMaxDepth) KERaise(KE_ERR_ARRAY_OVERFLOW, nullptr);
        CabHolder cab(KECabNew());
        for (;;) {
            Next();
            if (IsWord(">>")) return cab.release();
            // The end of the data lands here too, so a truncated cabinet raises instead of coming
            // back partly filled.
            if (token_.kind != kWord || token_.text[0] != '/') Malformed();
            // The key needs its own copy because the following Next calls overwrite the token. For
            // "/Ab" the length is 3, and the three bytes after the slash are A, b and the
            // terminator.
            char key[ke_cabtext::kMaxToken + 1];
            std::memcpy(key, token_.text + 1, token_.length);  // with the terminator
            ke_cab::CheckFirstSegment(key);
            Next();
            if (!IsWord("[")) Malformed();
            Next();
            if (token_.kind != kWord || token_.length != 2 || token_.text[0] != '/') Malformed();
            ReadValue(cab.get(), key, token_.text[1], depth);
            Next();
            if (!IsWord("]")) Malformed();
        }
    }

    // Stores one value under key. A key path whose way is blocked by a value
    // that is no cabinet stores nothing; what was read is then released.
    void ReadValue(KECab cab, const char* key, char tag, int depth) {
        switch (tag) {
            case 'a':
                Next();
                if (token_.kind != kWord || token_.text[0] != '/') Malformed();
                KECabPutAtom(cab, key, KEAtomFromString(token_.text + 1));
                return;
            case 'b':
                Next();
                if (!IsWord("true") && !IsWord("false")) Malformed();
                KECabPutBool(cab, key, IsWord("true"));
                return;
            case 'c': {
                // A nested cabinet that is missing or malformed fails the
                // whole read rather than silently dropping its key.
                Next();
                if (!IsWord("<<")) Malformed();
                // The holder keeps ownership until the read-back proves that the cabinet now holds
                // this very pointer. Releasing it without that test would leak a value that was
                // not stored.
                CabHolder sub(ReadBody(depth + 1));
                KECabPutCab(cab, key, sub.get());
                if (KECabGetCab(cab, key) == sub.get()) sub.release();
                return;
            }
            case 'd':
                Next();
                // An integer token raises here. The writer's doubles keep their decimals, as in
                // 5.000000.
                if (token_.kind != kReal) Malformed();
                KECabPutDouble(cab, key, token_.real);
                return;
            case 'i':
                Next();
                if (token_.kind != kInteger) Malformed();
                KECabPutInt(cab, key, token_.integer);
                return;
            case 'n':
                Next();
                if (!IsWord("null")) Malformed();
                KECabPutNull(cab, key);
                return;
            case 's': {
                Bytes bytes;
                ReadStringValue(bytes);
                // KECabPutString is given no length, so the value needs its terminator.
                bytes.Append(0);
                KEMemPtr<char> value(reinterpret_cast<char*>(bytes.Release()));
                KECabPutString(cab, key, value.get());
                if (KECabGetString(cab, key) == value.get()) value.release();
                return;
            }
            case 't': {
                Bytes bytes;
                ReadStringValue(bytes);
                // Emptiness must be noted before the terminator is appended, because Size() is at
                // least 1 afterwards.
                const bool empty = bytes.Size() == 0;
                bytes.Append(0);
                KEText text = empty ? KETextFromScriptText("", 0) : KETextFromUnicode(bytes.Data(), kKEUTF8);
                // The text is a bare handle with no holder, so a raise while storing it has to
                // destroy it here.
                try {
                    KECabPutText(cab, key, text);
                } catch (...) {
                    KETextDestroy(text);
                    throw;
                }
                if (KECabGetText(cab, key) != text) KETextDestroy(text);
                return;
            }
            case 'r': {
                Bytes bytes;
                ReadStringValue(bytes);
                // The size must be taken before Release, which makes the buffer forget its
                // contents. No terminator is added, as zero bytes are ordinary data here.
                const int32_t size = bytes.Size();
                KEMemPtr<uint8_t> value(bytes.Release());
                KECabPutBinary(cab, key, value.get(), size);
                int32_t stored = 0;
                if (KECabGetBinary(cab, key, &stored) == value.get()) value.release();
                return;
            }
            case 'u':
                Next();
                KECabPutUns(cab, key, UnsignedValue());
                return;
            default: Malformed();
        }
    }

    // An integer token as its 32 bits; a real one truncated toward zero,
    // which must then fit a signed or an unsigned 32-bit integer.
    uint32_t UnsignedValue() {
        // A negative integer wraps: -1 becomes 4294967295.
        if (token_.kind == kInteger) return uint32_t(token_.integer);
        if (token_.kind != kReal) Malformed();
        const double v = std::trunc(token_.real);
        // Written as a negated range test so that NaN fails it as well. Truncation comes first, so
        // 4294967295.5 still fits.
        if (!(v >= -2147483648.0 && v <= 4294967295.0)) KERaise(KE_ERR_NUMERIC_OVERFLOW, nullptr);
        // A negative double goes through int32_t because converting it straight to unsigned is
        // undefined; -1.5 gives -1 and then 4294967295.
        return v < 0 ? uint32_t(int32_t(v)) : uint32_t(v);
    }

    Lexer lexer_;
    // Bound once to the lexer's own token, so it shows the newest token after each Next. lexer_
    // must stay declared before it, as members are initialised in that order.
    const Token& token_ = lexer_.token();
};

}  // namespace

KECab ke_cabtext::ReadCab(KEStm stm) {
    ke_cab::Require(stm);
    return Reader(stm).ReadTop();
}

KECab KECabReadFromStream(KEStm stm) {
    KECab cab = nullptr;
    try {
        // A raise skips the assignment, so cab stays null. The caller cannot tell a failed read
        // from a stream that does not start with "<<".
        KECatchRaise([&] { cab = ke_cabtext::ReadCab(stm); });
    } catch (const std::bad_alloc&) {
    }
    return cab;
}
