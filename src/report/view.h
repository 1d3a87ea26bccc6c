// The views of a run: objects that observe its events as the checks make them (report/report.h)
// and show the run from its records. The text view prints each line as it is said, pauses and
// flushes included: the console report. The JSON view (-j) and the JUnit view (-x) write one
// document from the records once the run has ended. A check never knows which views look on.
#pragma once

#include "report/context.h"
#include "report/output.h"

#include <string_view>
#include <vector>

namespace report {

class View {
  public:
    virtual ~View() = default;
    // Before the first section.
    virtual void started(const CheckContext&) {}
    // A section has begun; its record is the last of the run's.
    virtual void sectionBegun(const SectionRecord&) {}
    // Words said to the open record, as said.
    virtual void said(std::string_view) {}
    // A line has ended: what is said so far is to be seen.
    virtual void lineEnded() {}
    // The debug dump begins, after the sections.
    virtual void debugBegun() {}
    // The sections have run; the debug dump may follow.
    virtual void checksEnded(const CheckContext&) {}
    // The run has ended.
    virtual void ended(const CheckContext&) {}
};

// The console report. With -h only the banner, unknown options and the help.
class TextView : public View {
  public:
    TextView(Console& out, const RunOptions& options,
             const std::vector<std::string_view>& unknownOptions = {})
        : out(out), options(options), unknownOptions(unknownOptions) {}

    void started(const CheckContext& context) override;
    void sectionBegun(const SectionRecord& section) override;
    void said(std::string_view text) override { out.print(text); }
    void lineEnded() override { out.flush(); }
    void debugBegun() override;
    void checksEnded(const CheckContext& context) override;
    void ended(const CheckContext& context) override;

  private:
    Console& out;
    const RunOptions& options;
    std::vector<std::string_view> unknownOptions;
};

// The JSON document (report/json-view.cpp).
class JsonView : public View {
  public:
    JsonView(Console& console, const std::vector<std::string_view>& unknownOptions)
        : console(console), unknownOptions(unknownOptions) {}

    void ended(const CheckContext& context) override;
    // False when the writer found the document malformed, a mistake of the program.
    bool whole() const { return whole_; }

  private:
    Console& console;
    std::vector<std::string_view> unknownOptions;
    bool whole_ = true;
};

// The JUnit XML document (report/junit-view.cpp).
class JunitView : public View {
  public:
    explicit JunitView(Console& console) : console(console) {}

    void ended(const CheckContext& context) override;

  private:
    Console& console;
};

// The summary that ends the text report (report/text-view.cpp).
void printSummary(Console& out, const CheckContext& context);

} // namespace report
