// A swap whose outcome nobody looks at: a replace that was undone would pass for one
// swapped in, so this must not compile.
#include "store/staged.h"

int main() {
    store::SwapStaged(store::StagedSettings{});
    return 0;
}
