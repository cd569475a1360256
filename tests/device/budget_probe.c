/* A sized symbol of each of the checker's records, for check_budgets.cmake
 * to read their sizes on the target with nm -S: C99 has no static
 * assertion to state them in. */
#include "boot_check.h"

boot_check_context budget_probe_context;
boot_check_header budget_probe_header;
