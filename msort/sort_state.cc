/*
 * Holds the sort's shared state and records run file failures in it.
 */
#include "msort/sort_state.h"

namespace kxp {

bool MSortUseEMS = true;
int32_t MSortMemLimit = kMSortMemLimitInitial;

namespace msort {

constinit SortState g_sort_state;

TestHooks& Hooks() { return State().hooks; }

void RunFileFailed(std::string_view path, int err) {
  SortState& st = State();
  // Later failures set the status but keep the first one's path.
  if (!st.failure_noted) {
    st.failure_noted = true;
    st.failed_path = path;
    st.failed_errno = err;
  }
  st.status = kMSortRunFileError;
}

}  // namespace msort
}  // namespace kxp
