/*
 * Turns BER octets into a tree of elements without knowing a schema, and reads integers or report
 * text out of such a tree. WalkOne starts one recursive descent in which each element reads its
 * identifier, then its length, then its content or children, all moving a shared cursor forward.
 * An empty text means success; the first error goes up through the callers unchanged and ends the
 * walk. Offsets count from the start of the whole input, also in nested elements.
 */
#include <testterminal/TlvWalker.h>

#include <cstdio>

namespace vantrel {
namespace ruk {
namespace terminalapi {
namespace testing {

namespace {

// The octets being walked and the place of the element being read.
struct Cursor {
    const std::uint8_t* octets;
    std::size_t pos;
    std::size_t end;  // one past the last octet the element may use
};

std::string At(std::size_t offset, const std::string& what) {
    return "element at offset " + std::to_string(offset) + ": " + what;
}

// Needs at least one octet at the cursor, which the callers ensure before they read an element. A1
// gives class 2, constructed, tag 1.
std::string ReadIdentifier(Cursor& c, Tlv* element) {
    const std::size_t start = c.pos;
    const std::uint8_t first = c.octets[c.pos++];
    element->tagClass = static_cast<TagClass>(first >> 6);
    element->constructed = (first & 0x20) != 0;
    element->tag = first & 0x1F;
    if (element->tag != 0x1F) return {};
    // Long form: base-128 groups, the last one with its top bit clear.
    element->tag = 0;
    for (int groups = 1;; ++groups) {
        if (c.pos >= c.end) return At(start, "identifier runs past the end");
        // Four groups hold at most 28 bits of tag number. 9F 81 01 is read as (1 << 7) | 1, tag
        // 129.
        if (groups > 4) return At(start, "tag number too large");
        const std::uint8_t octet = c.octets[c.pos++];
        element->tag = (element->tag << 7) | (octet & 0x7F);
        if ((octet & 0x80) == 0) return {};
    }
}

// Reads the length octets; *length is -1 for the indefinite form.
std::string ReadLength(Cursor& c, std::size_t start, long long* length) {
    if (c.pos >= c.end) return At(start, "length octets run past the end");
    const std::uint8_t first = c.octets[c.pos++];
    if (first < 0x80) {
        *length = first;
        return {};
    }
    if (first == 0x80) {
        *length = -1;
        return {};
    }
    if (first == 0xFF) return At(start, "reserved length octet FF");
    const int count = first & 0x7F;
    // Four octets always fit the 64-bit value, so a real length is never negative and -1 stays
    // free for the indefinite form. 82 01 00 gives 256; a longer form than needed is accepted, so
    // 81 05 gives 5.
    if (count > 4) return At(start, "length of " + std::to_string(count) + " octets is not supported");
    if (c.end - c.pos < static_cast<std::size_t>(count)) return At(start, "length octets run past the end");
    unsigned long long value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | c.octets[c.pos++];
    *length = static_cast<long long>(value);
    return {};
}

// Declared ahead because the two child readers and ReadElement call each other.
std::string ReadElement(Cursor& c, int depth, Tlv* element);

std::string ReadDefiniteChildren(Cursor& c, std::size_t contentEnd, int depth, Tlv* element) {
    // The inner cursor ends at the parent's content, so a child that claims more fails even when
    // the input has further octets. Empty content gives no children.
    Cursor inner{c.octets, c.pos, contentEnd};
    while (inner.pos < contentEnd) {
        element->children.emplace_back();
        // The child is already in the tree while it is read, so a failed walk leaves a partial
        // tree behind. Its address stays valid, as the recursion adds only to the child's own
        // list.
        std::string error = ReadElement(inner, depth + 1, &element->children.back());
        if (!error.empty()) return error;
    }
    c.pos = contentEnd;
    return {};
}

std::string ReadIndefiniteChildren(Cursor& c, std::size_t start, int depth, Tlv* element) {
    for (;;) {
        // The children's extent is not known beforehand, so they are read through the caller's
        // cursor, bounded by the enclosing element. Two octets are the least that an end mark or
        // another element can take.
        if (c.end - c.pos < 2) return At(start, "no end-of-contents before the end");
        // The end mark 00 00 is consumed but not kept as a child. Only this loop treats it so;
        // inside a definite length the same octets are read as an ordinary empty element.
        if (c.octets[c.pos] == 0 && c.octets[c.pos + 1] == 0) {
            c.pos += 2;
            return {};
        }
        element->children.emplace_back();
        std::string error = ReadElement(c, depth + 1, &element->children.back());
        if (!error.empty()) return error;
    }
}

std::string ReadElement(Cursor& c, int depth, Tlv* element) {
    const std::size_t start = c.pos;
    element->offset = start;
    // Checked before anything is read, so hostile or broken nesting cannot exhaust the stack. The
    // root has depth 0, and depth kMaxDepth itself is still allowed.
    if (depth > TlvWalker::kMaxDepth) {
        return At(start, "nesting deeper than " + std::to_string(TlvWalker::kMaxDepth));
    }
    std::string error = ReadIdentifier(c, element);
    if (!error.empty()) return error;
    long long length = 0;
    error = ReadLength(c, start, &length);
    if (!error.empty()) return error;

    if (length < 0) {
        // Primitive content has no elements among which an end mark could be found.
        if (!element->constructed) return At(start, "indefinite length on a primitive element");
        element->indefinite = true;
        error = ReadIndefiniteChildren(c, start, depth, element);
    } else {
        const std::size_t left = c.end - c.pos;
        // Checked against the octets left before adding to the position, so the sum below cannot
        // pass the cursor's end.
        if (static_cast<unsigned long long>(length) > left) {
            return At(start, "length " + std::to_string(length) + " runs past the end, " +
                                 std::to_string(left) + " octets left");
        }
        const std::size_t contentEnd = c.pos + static_cast<std::size_t>(length);
        if (element->constructed) {
            error = ReadDefiniteChildren(c, contentEnd, depth, element);
        } else {
            element->content.assign(reinterpret_cast<const char*>(c.octets + c.pos),
                                    static_cast<std::size_t>(length));
            c.pos = contentEnd;
        }
    }
    // Counts identifier, length octets, content and any end mark: 80 01 05 has size 3. It is
    // meaningful only when no error is returned.
    element->size = c.pos - start;
    return error;
}

std::string Hex(const std::string& octets) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char octet : octets) {
        text += digits[octet >> 4];
        text += digits[octet & 0x0F];
    }
    return text;
}

bool IsPlainText(const std::string& octets) {
    for (unsigned char octet : octets) {
        // Quotation marks and backslashes are excluded because the text is later put in quotation
        // marks without escaping. Empty content counts as plain.
        if (octet < 0x20 || octet > 0x7E || octet == '"' || octet == '\\') return false;
    }
    return true;
}

std::string TagLabel(const Tlv& element) {
    // Indexed by the two class bits of the identifier; context tags get no prefix, so UNIVERSAL 2
    // is "u2" and context 2 is "2".
    static const char* const prefixes[] = {"u", "a", "", "p"};
    return prefixes[static_cast<int>(element.tagClass)] + std::to_string(element.tag);
}

}  // namespace

std::string TlvWalker::WalkOne(const std::uint8_t* octets, std::size_t size, Tlv* root) {
    *root = Tlv();
    if (size == 0) return "no octets";
    Cursor c{octets, 0, size};
    std::string error = ReadElement(c, 0, root);
    if (!error.empty()) return error;
    // The input must be exactly one element, so trailing octets are an error even after a
    // well-formed one. The tree read so far stays in *root.
    if (c.pos != size) {
        return std::to_string(size - c.pos) + " octets after the element at offset 0";
    }
    return {};
}

std::string TlvWalker::WalkOne(const std::string& octets, Tlv* root) {
    return WalkOne(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size(), root);
}

// The tag is not looked at, so the caller has to check it. *value is written only on success.
std::string ReadInt32(const Tlv& element, std::int32_t* value) {
    if (element.constructed) return "is constructed, expected an integer";
    const std::string& octets = element.content;
    if (octets.empty() || octets.size() > 4) {
        return "integer of " + std::to_string(octets.size()) + " octets";
    }
    const auto octet = [&](std::size_t i) { return static_cast<unsigned char>(octets[i]); };
    // The form is too long when the first nine bits are all equal. 00 05 is refused, but 00 80 is
    // needed for 128, since 80 alone means -128.
    if (octets.size() > 1 && ((octet(0) == 0x00 && (octet(1) & 0x80) == 0) ||
                              (octet(0) == 0xFF && (octet(1) & 0x80) != 0))) {
        return "integer " + Hex(octets) + " is not in the minimal form";
    }
    // Starts from the sign so that short negative values are extended: FE becomes FFFFFFFE, which
    // is -2. Four octets push the starting bits out completely.
    std::uint32_t bits = (octet(0) & 0x80) ? 0xFFFFFFFFu : 0u;
    for (std::size_t i = 0; i < octets.size(); ++i) bits = (bits << 8) | octet(i);
    *value = static_cast<std::int32_t>(bits);
    return {};
}

// Gives texts such as "[1] constructed" or "UNIVERSAL 2 primitive" for messages.
std::string DescribeTag(const Tlv& element) {
    static const char* const classes[] = {"UNIVERSAL ", "APPLICATION ", "[", "PRIVATE "};
    std::string text = classes[static_cast<int>(element.tagClass)] + std::to_string(element.tag);
    if (element.tagClass == TagClass::Context) text += "]";
    return text + (element.constructed ? " constructed" : " primitive");
}

// Calls itself for constructed elements, so the output nests like the tree. A context 1 holding a
// context 0 with the octet 05 gives 1{0=#05}; empty content gives 0="" and an empty constructed
// element 1{}.
std::string RenderElements(const std::vector<Tlv>& elements) {
    std::string text;
    for (const Tlv& element : elements) {
        if (!text.empty()) text += ' ';
        text += TagLabel(element);
        if (element.constructed) {
            text += '{' + RenderElements(element.children) + '}';
        } else if (IsPlainText(element.content)) {
            text += "=\"" + element.content + '"';
        } else {
            text += "=#" + Hex(element.content);
        }
    }
    return text;
}

}  // namespace testing
}  // namespace terminalapi
}  // namespace ruk
}  // namespace vantrel
