// The sessions keep their own table.
#include <SQLiteCpp/SQLiteCpp.h>

#include "store/sql.h"

void end() { (void)store::Exec("DELETE FROM sessions"); }
