#include "platform/registry-export.h"

#include "platform/ascii.h"
#include "platform/export-lines.h"
#include "platform/export-values.h"
#include "platform/large-memory.h"
#include "platform/name-hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <vector>

namespace platform {

using namespace regfile;

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
// The most of an export that RegistryIndex::reserve makes room for.
constexpr std::uint64_t maxExport = std::uint64_t(1) << 30;

} // namespace

struct RegistryIndex::State {
    // A key named in an export, whether or not it exists now; its name is lower-cased.
    struct Node {
        std::uint32_t nameAt = 0; // in `names`
        std::uint32_t firstChild = none;
        std::uint32_t nextSibling = none;
        std::uint32_t lastSection = none; // the latest of the sections that give its values
        std::uint32_t children = 0;
        std::uint32_t table = none; // in `slots`, for a key with more than a few children
        std::uint16_t nameSize = 0;
        bool exists = false;
    };
    // The lines below a key line, up to the next key line: the values it gives its key.
    struct Section {
        std::uint64_t begin = 0; // in the file
        std::uint32_t size = 0;
        std::uint32_t previous = none; // the section before it of the same key
    };
    struct File {
        ReadAt again;
        std::uint32_t firstSection = 0; // its sections follow one another from there
        bool utf16 = false;
        bool unicodeData = false;
    };
    // How a node was before a change that may be taken back.
    struct Saved {
        std::uint32_t node;
        std::uint32_t lastSection;
        bool exists;
    };

    LargeVector<Node> nodes;
    LargeVector<char> names;
    // The tables of the children of keys with more than a few, one after another: each child
    // in the slot of the hash of its name, that hash in the upper half, its number in the lower
    // half. An export names a key's children one after another, so a table of its own, unlike
    // one for all keys, stays in the cache while they are looked up. A few children are found in
    // the list of their parent's children.
    LargeVector<std::uint64_t> slots;
    static constexpr std::uint64_t empty = ~std::uint64_t{0};
    // Where the tables that keys outgrew are, by the power of two of their size: a new table
    // takes one of them before new memory.
    std::array<std::vector<std::uint32_t>, 32> spareTables;
    static constexpr std::uint32_t fewChildren = 16;
    LargeVector<Section> sections;
    std::vector<File> files;
    std::array<bool, rootLongNames.size()> named = {};
    std::map<std::uint32_t, std::unique_ptr<RegistryKey>> opened;
    std::vector<Saved> journal;
    bool journaling = false;
    std::uint32_t firstNew = 0; // the first key that the export being read named

    State() {
        nodes.resize(rootLongNames.size());
        for (Node& root : nodes)
            root.exists = true;
    }

    // The names that an export gives a key's children are whoever wrote it chose.
    NameHash nameHash;

    std::uint32_t hashOf(std::string_view lower) const {
        return static_cast<std::uint32_t>(nameHash(lower));
    }

    std::string_view nameOf(std::uint32_t node) const {
        return {names.data() + nodes[node].nameAt, nodes[node].nameSize};
    }

    bool isNamed(std::uint32_t node, std::string_view lower) const {
        return nodes[node].nameSize == lower.size() && nameOf(node) == lower;
    }

    // The size of the table of a key's `children`, more than a few: at most three quarters full.
    static std::uint32_t tableSize(std::uint32_t children) {
        return std::bit_ceil(children + children / 3 + 1);
    }

    std::uint32_t find(std::uint32_t parent, std::string_view lower) const {
        return find(parent, lower, hashOf(lower));
    }

    // The child of `parent` named `lower`, made when there is none.
    std::uint32_t findOrAdd(std::uint32_t parent, std::string_view lower) {
        std::uint32_t hash = hashOf(lower);
        std::uint32_t child = find(parent, lower, hash);
        return child != none ? child : add(parent, lower, hash);
    }

    std::uint32_t find(std::uint32_t parent, std::string_view lower, std::uint32_t hash) const {
        const Node& node = nodes[parent];
        if (node.table == none) {
            for (std::uint32_t child = node.firstChild; child != none;
                 child = nodes[child].nextSibling)
                if (isNamed(child, lower))
                    return child;
            return none;
        }
        const std::uint64_t* table = slots.data() + node.table;
        std::uint32_t mask = tableSize(node.children) - 1;
        for (std::uint32_t i = hash & mask; table[i] != empty; i = (i + 1) & mask) {
            auto number = static_cast<std::uint32_t>(table[i]);
            if (table[i] >> 32 == hash && isNamed(number, lower))
                return number;
        }
        return none;
    }

    // Puts a child's `slot` (its hash and number) in its parent's table.
    void place(std::uint32_t parent, std::uint64_t slot) {
        std::uint64_t* table = slots.data() + nodes[parent].table;
        std::uint32_t mask = tableSize(nodes[parent].children) - 1;
        std::uint32_t i = static_cast<std::uint32_t>(slot >> 32) & mask;
        while (table[i] != empty)
            i = (i + 1) & mask;
        table[i] = slot;
    }

    std::uint32_t add(std::uint32_t parent, std::string_view lower, std::uint32_t hash) {
        if (names.size() + lower.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::bad_alloc();
        auto number = static_cast<std::uint32_t>(nodes.size());
        Node node;
        node.nameAt = static_cast<std::uint32_t>(names.size());
        node.nameSize = static_cast<std::uint16_t>(lower.size());
        node.nextSibling = nodes[parent].firstChild;
        names.insert(names.end(), lower.begin(), lower.end());
        nodes.push_back(node);
        nodes[parent].firstChild = number;
        // The children of a key with more than a few are found through its table, made anew
        // as it fills.
        std::uint32_t children = ++nodes[parent].children;
        std::uint64_t slot = std::uint64_t{hash} << 32 | number;
        if (children <= fewChildren)
            return number;
        std::uint32_t old = nodes[parent].table;
        if (old != none && tableSize(children) == tableSize(children - 1)) {
            place(parent, slot);
            return number;
        }
        std::uint32_t size = tableSize(children);
        std::vector<std::uint32_t>& spare = spareTables[std::countr_zero(size)];
        if (!spare.empty()) {
            nodes[parent].table = spare.back();
            spare.pop_back();
            std::fill_n(slots.begin() + nodes[parent].table, size, empty);
        } else {
            if (slots.size() + size > none)
                throw std::bad_alloc();
            nodes[parent].table = static_cast<std::uint32_t>(slots.size());
            slots.resize(slots.size() + size, empty);
        }
        place(parent, slot);
        if (old == none) {
            for (std::uint32_t child = node.nextSibling; child != none;
                 child = nodes[child].nextSibling)
                place(parent, std::uint64_t{hashOf(nameOf(child))} << 32 | child);
        } else {
            // The old table's slots hold their hashes.
            for (std::uint32_t i = old; i < old + tableSize(children - 1); ++i)
                if (slots[i] != empty)
                    place(parent, slots[i]);
            spareTables[std::countr_zero(tableSize(children - 1))].push_back(old);
        }
        return number;
    }

    // Makes room at once for the keys of an export of `bytes`, generously: memory that is
    // reserved and never used costs nothing, and an index that grows is copied each time.
    void reserve(std::uint64_t bytes) {
        auto keys = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, maxExport) / 256);
        makeRoom(nodes, keys);
        makeRoom(sections, keys);
        makeRoom(names, keys * 16);
        makeRoom(slots, keys * 2);
    }

    // At least doubled when it grows, so that many small exports are not copied each time.
    template <class T> static void makeRoom(LargeVector<T>& items, std::size_t more) {
        if (items.capacity() - items.size() < more)
            items.reserve(std::max(items.size() + more, 2 * items.capacity()));
    }

    // Keeps how `node` was, when it may have to be taken back. A key first named by this
    // export needs nothing kept: it was not there before.
    void save(std::uint32_t node) {
        if (journaling && node < firstNew)
            journal.push_back({node, nodes[node].lastSection, nodes[node].exists});
    }

    // Takes back the changes of this export to the keys under HKEY_LOCAL_MACHINE\SOFTWARE.
    void rollBack() {
        for (auto saved = journal.rbegin(); saved != journal.rend(); ++saved) {
            nodes[saved->node].exists = saved->exists;
            nodes[saved->node].lastSection = saved->lastSection;
        }
        journal.clear();
        std::vector<std::uint32_t> left = {find(localMachine, "software")};
        while (!left.empty() && left.back() != none) {
            std::uint32_t node = left.back();
            left.pop_back();
            if (node >= firstNew) {
                nodes[node].exists = false;
                nodes[node].lastSection = none;
            }
            for (std::uint32_t child = nodes[node].firstChild; child != none;
                 child = nodes[child].nextSibling)
                left.push_back(child);
        }
    }

    void remove(std::uint32_t top) {
        std::vector<std::uint32_t> left = {top};
        while (!left.empty()) {
            std::uint32_t node = left.back();
            left.pop_back();
            save(node);
            nodes[node].exists = false;
            nodes[node].lastSection = none;
            for (std::uint32_t child = nodes[node].firstChild; child != none;
                 child = nodes[child].nextSibling)
                if (nodes[child].exists)
                    left.push_back(child);
        }
    }

    // Reads the values of `key` from its sections into `values`.
    bool readValues(std::uint32_t key, std::map<std::string, RegistryValue>& values);
};

namespace {

using State = RegistryIndex::State;

// Reads the values of one section.
class SectionReader {
  public:
    SectionReader(std::map<std::string, RegistryValue>& values, const std::set<int>& lostLines,
                  bool unicodeData)
        : parser_(error_, unicodeData), values_(values), lostLines_(lostLines) {}

    bool keyLine(std::string_view, int, const char*, const char*) { return false; }
    bool valueLine(std::string_view line, int number) {
        return parser_.valueLine(line, number, true, &values_, lostLines_.contains(number));
    }
    void piece(std::string_view) {}
    bool fail(int line, std::string what) { return parser_.fail(line, std::move(what)); }
    std::string& joined() { return parser_.joined; }

  private:
    ExportError error_;
    ValueParser parser_;
    std::map<std::string, RegistryValue>& values_;
    const std::set<int>& lostLines_;
};

// Reads one export through from start to end: checks every line, and notes each key in the
// index with the place of its values.
class Scanner {
  public:
    Scanner(State& state, ExportError& error) : state_(state), error_(error) {}

    bool scan(const ReadNext& next, ReadAt again, std::size_t block);

    bool keyLine(std::string_view line, int number, const char* start, const char* next);
    bool valueLine(std::string_view line, int number) {
        return parser_.valueLine(line, number, current_ != Current::none, nullptr, false);
    }
    void piece(std::string_view line) {
        if (namesWow64Node(line, parts_))
            wow64Seen();
    }
    bool fail(int line, std::string what) { return parser_.fail(line, std::move(what)); }
    std::string& joined() { return parser_.joined; }

  private:
    // Which view the export is taken in: the 32-bit one until a line names WOW6432Node. A
    // line that would be left out in the 64-bit view and is wrong in the other one leaves it
    // open until the end, with that line's error in `pending_`.
    enum class View { normal, undecided, wow64 };
    enum class Current { none, unseen, key };

    void wow64Seen();
    std::size_t sameParts(std::string_view line) const;
    void forgetChain();
    bool createKey(std::uint32_t root, int number, const char* next, std::size_t same);
    bool deleteKey(std::uint32_t root, int number);
    std::uint64_t fileOffset(const char* at) const;
    bool closeSection(const char* end, int number);
    bool readBlock(std::string_view text, bool atEnd);

    State& state_;
    ExportError& error_;
    ValueParser parser_{error_, false};
    View view_ = View::normal;
    ExportError pending_;
    bool lookingOnly_ = false; // past an error, for a line that decides the view
    bool midLine_ = false;     // the text read so far ends inside a line
    Current current_ = Current::none;
    std::uint32_t open_ = none; // the section being read
    std::uint32_t file_ = 0;
    bool utf16_ = false;
    int number_ = 2;
    std::vector<std::string_view> parts_;
    std::string lower_;
    // The keys of the last key line that made one, from its root on.
    std::vector<std::uint32_t> chain_;
    // That line as written, and where its path lies, while chain_ holds the keys of its parts.
    std::string chainLine_;
    KeyPlace chainPlace_;
    // Where the text being read stands in the file: its first byte, and in a UTF-16 export
    // the places of the '?' that stand for two code units.
    const char* textBase_ = nullptr;
    std::uint64_t fileBase_ = 0;
    std::vector<std::size_t> pairs_;
};

std::uint64_t Scanner::fileOffset(const char* at) const {
    auto offset = static_cast<std::uint64_t>(at - textBase_);
    if (!utf16_)
        return fileBase_ + offset;
    auto pairs = std::lower_bound(pairs_.begin(), pairs_.end(), offset) - pairs_.begin();
    return fileBase_ + 2 * (offset + static_cast<std::uint64_t>(pairs));
}

void Scanner::wow64Seen() {
    if (view_ == View::normal) {
        state_.rollBack();
        forgetChain();
    }
    view_ = View::wow64;
    state_.journal.clear();
}

bool Scanner::closeSection(const char* end, int number) {
    if (open_ == none)
        return true;
    State::Section& section = state_.sections[open_];
    open_ = none;
    std::uint64_t size = fileOffset(end) - section.begin;
    if (size > none)
        return fail(number, "the values of a key take more than 4 GB");
    section.size = static_cast<std::uint32_t>(size);
    return true;
}

bool Scanner::keyLine(std::string_view line, int number, const char* start, const char* next) {
    if (!closeSection(start, number))
        return false;
    if (line.back() != ']')
        return fail(number, "key line without closing bracket");
    bool remove = false;
    keyParts(line, remove, parts_);
    std::size_t same = sameParts(line);
    KeyPlace place = same >= 3 ? chainPlace_ : placeOf(parts_);
    if (place.wow64)
        wow64Seen();
    if (parts_.empty())
        return fail(number, "key line without a key name");
    if (parts_.size() - 1 > maxKeyDepth)
        return fail(number, "key path deeper than the registry's 512 levels");
    int root = place.root;
    if (root < 0)
        return fail(number, "unknown root key \"" + std::string(parts_.front()) + "\"");
    state_.named[static_cast<std::size_t>(root)] = true;
    current_ = Current::none;
    // A 64-bit-view export shows the checker, a 32-bit reader, its WOW6432Node keys in
    // their place under SOFTWARE, and nothing of its other SOFTWARE keys, which only 64-bit
    // programs see.
    bool software = place.software;
    if (view_ != View::normal && place.wow64) {
        parts_.erase(parts_.begin() + 2);
        same = 0;
    } else if (view_ != View::normal && software) {
        current_ = remove ? Current::none : Current::unseen;
        return true;
    }
    // Until the view is known, what a SOFTWARE key line changes can be taken back.
    state_.journaling = view_ == View::normal && software;
    auto top = static_cast<std::uint32_t>(root);
    bool done = remove ? deleteKey(top, number) : createKey(top, number, next, same);
    state_.journaling = false;
    if (done && !remove) {
        // A line whose parts were moved up is not the line its keys were made from.
        if (view_ != View::normal && place.wow64) {
            chainLine_.clear();
        } else {
            chainLine_.assign(line);
            chainPlace_ = place;
        }
    }
    if (done || !(view_ == View::normal && software))
        return done;
    pending_ = error_;
    error_ = ExportError();
    state_.rollBack();
    forgetChain();
    view_ = View::undecided;
    current_ = remove ? Current::none : Current::unseen;
    return true;
}

// How many of the parts of the key line `line` (in parts_) begin the line that chain_ was
// made from too, written the same: those ending in a backslash before the two lines part.
std::size_t Scanner::sameParts(std::string_view line) const {
    std::size_t shared = sharedStart(line, chainLine_);
    std::size_t same = 0;
    for (; same < parts_.size(); ++same) {
        auto end =
            static_cast<std::size_t>(parts_[same].data() + parts_[same].size() - line.data());
        if (end >= shared || line[end] != '\\')
            break;
    }
    return same;
}

void Scanner::forgetChain() {
    chain_.clear();
    chainLine_.clear();
}

// Makes the key of parts_ and its parents; the first `same` parts are those of chain_.
bool Scanner::createKey(std::uint32_t root, int number, const char* next, std::size_t same) {
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        if (parts_[i].empty())
            return fail(number, "empty key name in path");
        if (parts_[i].size() > maxKeyName)
            return fail(number, "key name longer than 255 characters");
    }
    // An export names a key's parents before it and its siblings one after another: the
    // keys of the key line before, still there, are found again without a search.
    if (chain_.empty() || chain_.front() != root)
        chain_.assign(1, root);
    std::uint32_t key = root;
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        if (i < chain_.size() && (i < same || equalsLower(parts_[i], state_.nameOf(chain_[i])))) {
            key = chain_[i];
            continue;
        }
        chain_.resize(i);
        lower_.assign(parts_[i]);
        for (char& c : lower_)
            c = lowerAscii(c);
        std::uint32_t child = state_.findOrAdd(key, lower_);
        if (!state_.nodes[child].exists) {
            state_.save(child);
            state_.nodes[child].exists = true;
        }
        key = child;
        chain_.push_back(key);
    }
    chain_.resize(parts_.size());
    state_.save(key);
    State::Section section;
    section.begin = fileOffset(next);
    section.previous = state_.nodes[key].lastSection;
    open_ = static_cast<std::uint32_t>(state_.sections.size());
    state_.sections.push_back(section);
    state_.nodes[key].lastSection = open_;
    current_ = Current::key;
    return true;
}

bool Scanner::deleteKey(std::uint32_t root, int number) {
    std::uint32_t key = root;
    for (std::size_t i = 1; i < parts_.size(); ++i) {
        if (parts_[i].empty())
            return fail(number, "empty key name in path");
        if (parts_[i].size() > maxKeyName)
            return fail(number, "key name longer than 255 characters");
        lower_.assign(parts_[i]);
        for (char& c : lower_)
            c = lowerAscii(c);
        std::uint32_t child = state_.find(key, lower_);
        bool there = child != none && state_.nodes[child].exists;
        if (there && i + 1 == parts_.size()) {
            state_.remove(child);
            forgetChain();
        }
        // Deleting a key that is not there makes none of its parents.
        if (!there || i + 1 == parts_.size())
            return true;
        key = child;
    }
    return fail(number, "a root key cannot be deleted");
}

// Reads the lines of `text`, the end of the export when `atEnd`; past an error whose view is
// undecided, only looks for a line that names WOW6432Node. False to stop: with an error.
bool Scanner::readBlock(std::string_view text, bool atEnd) {
    if (!lookingOnly_) {
        if (readLines(text, number_, *this)) {
            return !atEnd || closeSection(text.data() + text.size(), number_);
        }
        if (view_ != View::undecided)
            return false;
        // This error holds in the 64-bit view; the other view's error came first.
        lookingOnly_ = true;
    } else if (midLine_) {
        auto cut = text.find('\n');
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    }
    while (!text.empty()) {
        auto cut = text.find('\n');
        if (namesWow64Node(trimmed(text.substr(0, cut)), parts_))
            return false;
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    }
    return true;
}

bool Scanner::scan(const ReadNext& next, ReadAt again, std::size_t block) {
    file_ = static_cast<std::uint32_t>(state_.files.size());
    state_.files.push_back(
        {std::move(again), static_cast<std::uint32_t>(state_.sections.size()), false, false});
    state_.journal.clear();
    state_.firstNew = static_cast<std::uint32_t>(state_.nodes.size());
    Buffer buffer(std::max<std::size_t>(block, 4)); // room for a byte-order mark
    Buffer text(0);                                 // of a UTF-16 export, in the code page
    std::size_t have = 0;
    std::size_t plain = 0; // the first bytes of the text, known to hold no line feed
    bool atEnd = false, started = false, headerRead = false;
    for (;;) {
        while (!atEnd && have < buffer.size()) {
            std::size_t got = 0;
            if (long code = next(buffer.data() + have, buffer.size() - have, &got)) {
                error_.readError = code;
                return false;
            }
            atEnd = got == 0;
            have += got;
        }
        if (!started) {
            started = true;
            std::size_t mark = 0;
            if (have >= 2 && buffer.data()[0] == '\xFF' && buffer.data()[1] == '\xFE')
                mark = 2;
            else if (std::string_view(buffer.data(), have).starts_with("\xEF\xBB\xBF"))
                mark = 3;
            utf16_ = mark == 2;
            state_.files[file_].utf16 = utf16_;
            std::memmove(buffer.data(), buffer.data() + mark, have - mark);
            have -= mark;
            fileBase_ = mark;
        }
        std::string_view raw(buffer.data(), have);
        if (utf16_) {
            pairs_.clear();
            if (text.size() < have / 2)
                text.grow(have / 2);
            std::size_t size = toCodePage(
                raw, text.data(), [](std::size_t) {},
                [&](std::size_t at) { pairs_.push_back(at); });
            raw = std::string_view(text.data(), size);
        }
        textBase_ = raw.data();
        std::size_t feed = raw.find('\n', plain);
        std::size_t from = 0;
        if (!headerRead) {
            if (raw.empty() && atEnd)
                return fail(0, "empty file, not a registry export");
            if (feed == std::string_view::npos && !atEnd && mayBeHeader(raw)) {
                plain = raw.size();
                buffer.grow(buffer.size() * 8);
                continue;
            }
            auto header = trimmed(raw.substr(0, feed));
            if (header == headers[1])
                parser_.holdUtf16Strings();
            else if (header != headers[0])
                return fail(1, "not a registry export (the first line must be REGEDIT4 or "
                               "Windows Registry Editor Version 5.00)");
            state_.files[file_].unicodeData = header == headers[1];
            headerRead = true;
            from = feed == std::string_view::npos ? raw.size() : feed + 1;
        }
        std::size_t usable = atEnd                            ? raw.size()
                             : feed == std::string_view::npos ? 0
                                                              : std::max(wholeLines(raw), from);
        std::string_view lines = raw.substr(from, usable - from);
        // A line longer than the buffer that can only be wrong is refused at once: a file of
        // zeros after its header is not read to its end.
        bool unfinished = lines.empty() && !atEnd &&
                          raw.find('\n', std::max(usable, plain)) == std::string_view::npos;
        if (unfinished) {
            std::string_view rest = raw.substr(usable);
            auto first = rest.find_first_not_of(" \t");
            if (first != std::string_view::npos &&
                std::string_view(";[@\"\r").find(rest[first]) == std::string_view::npos)
                lines = rest;
        }
        if (!readBlock(lines, atEnd))
            return false;
        if (atEnd)
            break;
        if (lines.empty() && from == 0) {
            // Eightfold: an export has few lines this long, and one too long for the memory
            // there is shows before much of it is read.
            plain = unfinished ? raw.size() : 0;
            buffer.grow(buffer.size() * 8);
            continue;
        }
        plain = 0;
        midLine_ = !lines.empty() && lines.back() != '\n';
        std::uint64_t used = fileOffset(lines.data() + lines.size()) - fileBase_;
        std::memmove(buffer.data(), buffer.data() + used, have - used);
        have -= static_cast<std::size_t>(used);
        fileBase_ += used;
    }
    if (view_ == View::undecided) {
        // Nothing named WOW6432Node: the line that the 64-bit view leaves out is wrong.
        error_ = pending_;
        return false;
    }
    state_.journal.clear();
    return true;
}

} // namespace

bool State::readValues(std::uint32_t key, std::map<std::string, RegistryValue>& values) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t s = nodes[key].lastSection; s != none; s = sections[s].previous)
        order.push_back(s);
    std::string bytes;
    for (auto s = order.rbegin(); s != order.rend(); ++s) {
        const Section& section = sections[*s];
        // The last file whose sections begin at or before this one.
        const File& file = *std::prev(std::upper_bound(
            files.begin(), files.end(), *s,
            [](std::uint32_t at, const File& file) { return at < file.firstSection; }));
        bytes.resize(static_cast<std::size_t>(section.size));
        std::size_t got = 0;
        if (file.again(section.begin, bytes.data(), bytes.size(), &got) != 0 || got != bytes.size())
            return false;
        // Every line was checked as the export was read: numbers serve here only to tell the
        // lines with lost characters.
        std::set<int> lostLines;
        int first = 1;
        std::string text = file.utf16 ? fromUtf16(bytes, lostLines, first) : std::string();
        SectionReader reader(values, lostLines, file.unicodeData);
        if (!readLines(file.utf16 ? std::string_view(text) : std::string_view(bytes), first,
                       reader))
            return false;
    }
    return true;
}

RegistryIndex::RegistryIndex() : state_(std::make_unique<State>()) {}
RegistryIndex::~RegistryIndex() = default;

bool RegistryIndex::add(const ReadNext& next, ReadAt again, ExportError& error, std::size_t block) {
    return Scanner(*state_, error).scan(next, std::move(again), block);
}

void RegistryIndex::reserve(std::uint64_t bytes) {
    state_->reserve(bytes);
}

RegistryIndex::Key RegistryIndex::root(std::string_view name) const {
    auto number = std::find(rootLongNames.begin(), rootLongNames.end(), name);
    return static_cast<Key>(number - rootLongNames.begin());
}

std::optional<RegistryIndex::Key> RegistryIndex::child(Key parent, std::string_view name) const {
    std::uint32_t key = state_->find(parent, lowerAscii(name));
    if (key == none || !state_->nodes[key].exists)
        return std::nullopt;
    return key;
}

RegistryKey* RegistryIndex::values(Key key) {
    auto& opened = state_->opened[key];
    if (!opened) {
        auto read = std::make_unique<RegistryKey>();
        if (!state_->readValues(key, read->values))
            return nullptr;
        opened = std::move(read);
    }
    return opened.get();
}

bool RegistryIndex::copyInto(RegistryRoots& roots) {
    std::vector<std::pair<std::uint32_t, RegistryKey*>> left;
    for (std::uint32_t n = 0; n < rootLongNames.size(); ++n)
        if (state_->named[n])
            left.emplace_back(n, &roots[rootLongNames[n]]);
    while (!left.empty()) {
        auto [node, key] = left.back();
        left.pop_back();
        if (!state_->readValues(node, key->values))
            return false;
        for (std::uint32_t child = state_->nodes[node].firstChild; child != none;
             child = state_->nodes[child].nextSibling) {
            if (!state_->nodes[child].exists)
                continue;
            auto& made = key->subkeys[std::string(state_->nameOf(child))];
            made = std::make_unique<RegistryKey>();
            left.emplace_back(child, made.get());
        }
    }
    return true;
}

ReadNext readingOf(std::string_view bytes) {
    return [bytes, read = std::size_t(0)](char* data, std::size_t size, std::size_t* got) mutable {
        *got = std::min(size, bytes.size() - read);
        std::memcpy(data, bytes.data() + read, *got);
        read += *got;
        return 0L;
    };
}

ReadAt readingAgainOf(std::string_view bytes) {
    return [bytes](std::uint64_t offset, char* data, std::size_t size, std::size_t* got) {
        auto at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes.size()));
        *got = std::min(size, bytes.size() - at);
        std::memcpy(data, bytes.data() + at, *got);
        return 0L;
    };
}

bool parseRegistryExport(std::string_view bytes, RegistryRoots& roots, ExportError& error,
                         std::size_t block) {
    RegistryIndex index;
    index.reserve(bytes.size());
    return index.add(readingOf(bytes), readingAgainOf(bytes), error, block) &&
           index.copyInto(roots);
}

} // namespace platform
