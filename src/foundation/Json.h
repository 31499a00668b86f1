#pragma once
// A small JSON writer for the documents this system sends (answers to the POS,
// device-management messages). A document is a tree of shared, immutable nodes
// written as compact text: no white space, object members in ascending byte order
// of their names, integers in plain decimal, dates in one ISO-like form or null.
// The output never depends on the process locale.
#include <cstdint>
#include <ctime>
#include <locale>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Json {

class Node {
public:
    // Writes the node's JSON text; never throws (a failing stream only sets its state).
    virtual std::ostream& write(std::ostream& os) const noexcept = 0;
    virtual ~Node() = default;
};

// Writes a node with '.' as the decimal point, fixed notation and precision 2;
// the settings stay on the stream.
std::ostream& operator<<(std::ostream& os, const Node& node);

namespace details {

// '.' as the decimal point, classic "C" punctuation otherwise (no grouping).
template <typename CharT, CharT DecimalPoint>
class punct_facet_t : public std::numpunct<CharT> {
protected:
    CharT do_decimal_point() const override { return DecimalPoint; }
};
using punct_facet = punct_facet_t<char, '.'>;

// String content: backslash before '"', '/' and '\', NUL dropped, other control
// characters as \u00xx, every other byte unchanged.
void writeEscaped(std::ostream& os, const char* s, size_t n);

}  // namespace details

template <typename T>
class Value final : public Node {
public:
    explicit Value(T v) : value_(std::move(v)) {}
    std::ostream& write(std::ostream& os) const noexcept override;
    const T& value() const noexcept { return value_; }

private:
    T value_;
};

template <> std::ostream& Value<bool>::write(std::ostream& os) const noexcept;
template <> std::ostream& Value<int>::write(std::ostream& os) const noexcept;
template <> std::ostream& Value<short>::write(std::ostream& os) const noexcept;
template <> std::ostream& Value<unsigned>::write(std::ostream& os) const noexcept;
template <> std::ostream& Value<uint64_t>::write(std::ostream& os) const noexcept;
template <> std::ostream& Value<char>::write(std::ostream& os) const noexcept;
template <> std::ostream& Value<std::string>::write(std::ostream& os) const noexcept;
template <> std::ostream& Value<std::tm>::write(std::ostream& os) const noexcept;

template <typename T>
class Array final : public Node {
public:
    explicit Array(std::vector<T> items) : items_(std::move(items)) {}
    std::ostream& write(std::ostream& os) const noexcept override {
        os.put('[');
        bool first = true;
        for (const auto& item : items_) {
            if (!first) os.put(',');
            first = false;
            os << item;
        }
        os.put(']');
        return os;
    }
    const std::vector<T>& items() const noexcept { return items_; }

private:
    std::vector<T> items_;
};

class Object final : public Node {
public:
    Object() = default;
    // Copies share the member nodes (nodes never change once made).
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    Object(Object&&) noexcept = default;
    Object& operator=(Object&&) noexcept = default;
    ~Object() override = default;

    // Each call makes a new node; a name added again replaces the earlier value.
    Object& add(const std::string& name, bool value);  // true / false
    Object& add(const std::string& name, int value);
    Object& add(const std::string& name, short value);
    Object& add(const std::string& name, unsigned value);
    Object& add(const std::string& name, uint64_t value);
    Object& add(const std::string& name, char value);
    Object& add(const std::string& name, const std::string& value);
    Object& add(const std::string& name, const char* value);
    Object& add(const std::string& name, const std::tm& value);
    // The object is copied as it stands now.
    Object& add(const std::string& name, const Object& value);
    Object& add(const std::string& name, const std::vector<Object>& value);

    std::ostream& write(std::ostream& os) const noexcept override;

    bool empty() const noexcept { return members_.empty(); }
    size_t size() const noexcept { return members_.size(); }

private:
    Object& put(const std::string& name, std::shared_ptr<const Node> node);

    std::map<std::string, std::shared_ptr<const Node>> members_;
};

std::string toString(const Object& object);

}  // namespace Json
