#include "report/json-writer.h"

#include "platform/platform.h"

#include <algorithm>

namespace report {

namespace {

// Handed over once the buffer passes this: on this kind of machine a fresh page of memory costs
// more than a write.
constexpr std::size_t flushSize = 1024;

} // namespace

JsonWriter::JsonWriter(Sink sink, bool indented) : sink_(std::move(sink)), indented_(indented) {
    out_.reserve(2 * flushSize);
}

void JsonWriter::newLine(std::size_t depth) {
    if (!indented_)
        return;
    out_ += '\n';
    out_.append(2 * depth, ' ');
}

void JsonWriter::beginValue() {
    bool inObject = !open_.empty() && open_.back() == '{';
    if (done_ || (inObject && !named_))
        broken_ = true;
    if (named_) {
        named_ = false;
    } else {
        if (!first_)
            out_ += ',';
        if (!open_.empty())
            newLine(open_.size());
    }
    first_ = false;
}

void JsonWriter::endValue() {
    if (open_.empty())
        done_ = true;
    if (out_.size() > flushSize) {
        sink_(out_);
        out_.clear();
    }
}

void JsonWriter::beginObject() {
    beginValue();
    out_ += '{';
    open_.push_back('{');
    first_ = true;
}

void JsonWriter::beginArray() {
    beginValue();
    out_ += '[';
    open_.push_back('[');
    first_ = true;
}

void JsonWriter::end(char container) {
    if (open_.empty() || open_.back() != container || named_) {
        broken_ = true;
        return;
    }
    open_.pop_back();
    if (!first_)
        newLine(open_.size());
    out_ += container == '{' ? '}' : ']';
    first_ = false;
    endValue();
}

void JsonWriter::endObject() {
    end('{');
}

void JsonWriter::endArray() {
    end('[');
}

void JsonWriter::name(const char* name) {
    if (open_.empty() || open_.back() != '{' || named_)
        broken_ = true;
    if (!first_)
        out_ += ',';
    newLine(open_.size());
    out_ += '"';
    out_ += name;
    out_ += indented_ ? "\": " : "\":";
    first_ = false;
    named_ = true;
}

// Every control character is escaped: C0, DEL, and C1, which UTF-8 writes as 0xC2 and a byte
// from 0x80 to 0x9F.
void JsonWriter::string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    beginValue();
    // ASCII is the same in every code page, and nearly all of a report.
    std::string converted;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; }))
        text = converted = platform::toUtf8(text);
    out_ += '"';
    std::size_t plain = 0; // where the bytes not yet written begin
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool c1 =
            c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (!c1 && c >= 0x20 && c != 0x7F && c != '"' && c != '\\')
            continue;
        out_.append(text, plain, i - plain);
        if (c1)
            c = static_cast<unsigned char>(text[++i]);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += static_cast<char>(c);
        } else {
            out_ += "\\u00";
            out_ += hex[c >> 4];
            out_ += hex[c & 0xF];
        }
        plain = i + 1;
    }
    out_.append(text, plain);
    out_ += '"';
    endValue();
}

void JsonWriter::raw(std::string_view json) {
    beginValue();
    out_ += json;
    endValue();
}

void JsonWriter::boolean(bool value) {
    raw(value ? "true" : "false");
}

void JsonWriter::number(int value) {
    raw(std::to_string(value));
}

bool JsonWriter::finish() {
    if (indented_)
        out_ += '\n';
    sink_(out_);
    out_.clear();
    return !broken_ && done_;
}

} // namespace report
