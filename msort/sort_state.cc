#include "msort/sort_state.h"

namespace kxp {

bool MSortUseEMS = true;
int32_t MSortMemLimit = kMSortMemLimitInitial;

namespace msort {

constinit SortState g_sort_state;

TestHooks& Hooks() { return State().hooks; }

}  // namespace msort
}  // namespace kxp
