// A reader that names the store's namespace by another name to call its statements.
#include "store/store.h"

namespace db = store;
auto touch = &db::Exec;
