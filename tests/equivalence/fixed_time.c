/* Preloaded by compare_builds.sh: time() answers KORVU_FIXED_TIME, so that the
   example programs, which seed their beam from the calendar second, draw the
   same beam in every run. */
#include <stdlib.h>
#include <time.h>

time_t time(time_t* out) {
    const char* text = getenv("KORVU_FIXED_TIME");
    const time_t t = text ? (time_t)strtoll(text, NULL, 10) : 0;
    if (out) *out = t;
    return t;
}
