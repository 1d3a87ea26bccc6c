#include "report/json-writer.h"

#include "platform/platform.h"
#include "report/output.h"

#include <algorithm>

namespace report {

namespace {

// Printed once the buffer passes this: on this kind of machine a fresh page of memory costs
// more than a write.
constexpr std::size_t flushSize = 1024;

} // namespace

JsonWriter::JsonWriter() {
    out_.reserve(2 * flushSize);
}

void JsonWriter::beginValue() {
    if (!first_)
        out_ += ',';
    first_ = false;
}

void JsonWriter::endValue() {
    if (out_.size() > flushSize) {
        print(out_);
        out_.clear();
    }
}

void JsonWriter::beginObject() {
    beginValue();
    out_ += '{';
    first_ = true;
}

void JsonWriter::endObject() {
    out_ += '}';
    first_ = false;
    endValue();
}

void JsonWriter::beginArray() {
    beginValue();
    out_ += '[';
    first_ = true;
}

void JsonWriter::endArray() {
    out_ += ']';
    first_ = false;
    endValue();
}

void JsonWriter::name(const char* name) {
    beginValue();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    first_ = true;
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

void JsonWriter::finish() {
    print(out_);
    out_.clear();
}

} // namespace report
