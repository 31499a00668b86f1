/*
 * Builds JSON documents as trees of nodes and streams them as text. The add overloads wrap each
 * value in a new node and hand it to put, which files it in a map sorted by name. Writing starts
 * at toString or operator<<, which sets up the stream and calls the node's write; Object::write
 * sends its members back through operator<<, so nesting is plain recursion. Integers and date
 * fields go through to_chars rather than the stream's own number formatting.
 */
#include "foundation/Json.h"

#include <charconv>
#include <sstream>

namespace Json {

namespace {

template <typename I>
void writeInteger(std::ostream& os, I value) {
    // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
    // cannot run out of room. It adds no terminator; the length comes from r.ptr.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    os.write(buf, r.ptr - buf);
}

// A calendar field as at least two digits ("07"); values outside 0..99 in plain
// decimal, since the record is written as it stands, without normalisation.
void writeField(std::ostream& os, long long value, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    int len = static_cast<int>(r.ptr - buf);
    // With width 2, 7 gets one zero and 123 none. Negative values skip the padding, which would
    // otherwise land before the minus sign.
    if (value >= 0)
        for (int i = len; i < width; ++i) os.put('0');
    os.write(buf, len);
}

const char kHex[] = "0123456789abcdef";

}  // namespace

namespace details {

void writeEscaped(std::ostream& os, const char* s, size_t n) {
    size_t run = 0;  // start of the bytes not yet written
    for (size_t i = 0; i < n; ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and count as
        // control characters.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '/' && c != '\\') continue;
        os.write(s + run, static_cast<std::streamsize>(i - run));
        // Moving run past the byte before the NUL test is what drops a NUL. For a/b, "a" is
        // written at i = 1, then the escaped slash, and "b" by the final write.
        run = i + 1;
        if (c == 0) continue;  // NUL bytes are left out
        if (c < 0x20) {
            // Raw control characters would make the document invalid JSON.
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
            os.write(esc, 6);
        } else {
            const char esc[2] = {'\\', static_cast<char>(c)};
            os.write(esc, 2);
        }
    }
    os.write(s + run, static_cast<std::streamsize>(n - run));
}

}  // namespace details

namespace {

// Names and character values are written as given apart from control characters.
void writeControlEscaped(std::ostream& os, const char* s, size_t n) {
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20) continue;
        os.write(s + run, static_cast<std::streamsize>(i - run));
        run = i + 1;
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
        os.write(esc, 6);
    }
    os.write(s + run, static_cast<std::streamsize>(n - run));
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Node& node) {
    // Imbue only once per stream: nested members and elements come through here too.
    const auto& np = std::use_facet<std::numpunct<char>>(os.getloc());
    // The facet's type marks a stream already prepared. The new locale owns the facet and deletes
    // it with its last user. np must not be used after the imbue, as its locale may be gone.
    if (dynamic_cast<const details::punct_facet*>(&np) == nullptr)
        os.imbue(std::locale(os.getloc(), new details::punct_facet));
    os.precision(2);
    os.setf(std::ios_base::fixed, std::ios_base::floatfield);
    return node.write(os);
}

template <>
std::ostream& Value<bool>::write(std::ostream& os) const noexcept {
    os << (value_ ? "true" : "false");
    return os;
}

template <>
std::ostream& Value<int>::write(std::ostream& os) const noexcept {
    writeInteger(os, value_);
    return os;
}

template <>
std::ostream& Value<short>::write(std::ostream& os) const noexcept {
    writeInteger(os, static_cast<int>(value_));
    return os;
}

template <>
std::ostream& Value<unsigned>::write(std::ostream& os) const noexcept {
    writeInteger(os, value_);
    return os;
}

template <>
std::ostream& Value<uint64_t>::write(std::ostream& os) const noexcept {
    writeInteger(os, value_);
    return os;
}

template <>
std::ostream& Value<char>::write(std::ostream& os) const noexcept {
    os.put('"');
    writeControlEscaped(os, &value_, 1);
    os.put('"');
    return os;
}

template <>
std::ostream& Value<std::string>::write(std::ostream& os) const noexcept {
    // Exactly this text becomes the bare literal null; an empty string is still written as "".
    if (value_ == "null") {
        os.write("null", 4);
        return os;
    }
    os.put('"');
    details::writeEscaped(os, value_.data(), value_.size());
    os.put('"');
    return os;
}

template <>
std::ostream& Value<std::tm>::write(std::ostream& os) const noexcept {
    // Only the year decides: dates before 2021 mean "no date".
    if (value_.tm_year < 121) {
        os.write("null", 4);
        return os;
    }
    os.put('"');
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give 2024-01. Widening first keeps
    // the additions from overflowing int.
    writeField(os, static_cast<long long>(value_.tm_year) + 1900, 4);
    os.put('-');
    writeField(os, static_cast<long long>(value_.tm_mon) + 1, 2);
    os.put('-');
    writeField(os, value_.tm_mday, 2);
    os.put('T');
    writeField(os, value_.tm_hour, 2);
    os.put(':');
    writeField(os, value_.tm_min, 2);
    os.put(':');
    writeField(os, value_.tm_sec, 2);
    os.put('"');
    return os;
}

Object& Object::put(const std::string& name, std::shared_ptr<const Node> node) {
    // Replacing a member only drops this object's reference; copies sharing the old node keep it.
    members_[name] = std::move(node);
    return *this;
}

Object& Object::add(const std::string& name, bool value) { return put(name, std::make_shared<Value<bool>>(value)); }
Object& Object::add(const std::string& name, int value) { return put(name, std::make_shared<Value<int>>(value)); }
Object& Object::add(const std::string& name, short value) { return put(name, std::make_shared<Value<short>>(value)); }
Object& Object::add(const std::string& name, unsigned value) {
    return put(name, std::make_shared<Value<unsigned>>(value));
}
Object& Object::add(const std::string& name, uint64_t value) {
    return put(name, std::make_shared<Value<uint64_t>>(value));
}
Object& Object::add(const std::string& name, char value) { return put(name, std::make_shared<Value<char>>(value)); }
Object& Object::add(const std::string& name, const std::string& value) {
    return put(name, std::make_shared<Value<std::string>>(value));
}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion. A null pointer is stored as empty text.
Object& Object::add(const std::string& name, const char* value) {
    return put(name, std::make_shared<Value<std::string>>(std::string(value ? value : "")));
}
Object& Object::add(const std::string& name, const std::tm& value) {
    return put(name, std::make_shared<Value<std::tm>>(value));
}
// The copy is made before put runs, so adding an object to itself nests a snapshot and cannot form
// a cycle.
Object& Object::add(const std::string& name, const Object& value) { return put(name, std::make_shared<Object>(value)); }
Object& Object::add(const std::string& name, const std::vector<Object>& value) {
    return put(name, std::make_shared<Array<Object>>(value));
}

std::ostream& Object::write(std::ostream& os) const noexcept {
    os.put('{');
    bool first = true;
    for (const auto& [name, node] : members_) {
        if (!first) os.put(',');
        first = false;
        os.put('"');
        writeControlEscaped(os, name.data(), name.size());
        os.write("\":", 2);
        // The pointer is never null, because each add passes put a node fresh from make_shared.
        os << *node;
    }
    os.put('}');
    return os;
}

std::string toString(const Object& object) {
    std::ostringstream os;
    os << object;
    return std::move(os).str();
}

}  // namespace Json
