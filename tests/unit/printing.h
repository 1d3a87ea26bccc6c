// A text view for a test that runs checks on their own: what they say is printed on standard
// output, as the program prints it.
#pragma once

#include "report/context.h"
#include "report/view.h"

#include <vector>

namespace fixture {

// While it lives, the text view of a run prints what the checks of `context` say on standard
// output, as the program does.
class Printing {
  public:
    explicit Printing(CheckContext& context) : context(context), view(console, context.options) {
        context.views.push_back(&view);
    }
    ~Printing() { std::erase(context.views, &view); }
    Printing(const Printing&) = delete;
    Printing& operator=(const Printing&) = delete;

  private:
    CheckContext& context;
    report::Console console;
    report::TextView view;
};

} // namespace fixture
