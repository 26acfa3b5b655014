#pragma once
// Shows what the program was started with (`lumaq PATH...`), once the start-up read has put
// the usual start folder in place.

namespace lumaq {

class TForm1;

namespace startargs {
struct StartRequest;
}

// Nothing when the password gate ended the run. Each bad path gets the load-error step. Then the
// requested folder is shown; its requested files are selected, the first that loads previewed as a
// click on it would, and with several the list's rule for a multiple selection applies. A file that
// is not listed or does not load gets the load-error step; when none is left, the usual start
// folder stays.
void applyStartArguments(TForm1& form, const startargs::StartRequest& request);

}  // namespace lumaq
