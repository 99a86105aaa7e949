// A page that reads the engine itself.
#pragma once
#include <SQLiteCpp/SQLiteCpp.h>
