/* ThreadSanitizer (that of GCC 12 and of clang 14) sees pthread_mutex_timedlock but not
 * pthread_mutex_clocklock, which libstdc++'s timed mutexes call: a lock it cannot see makes the
 * unlock that follows look like a fault, and the order the lock gave is lost to it. The
 * ThreadSanitizer build links this into every program and library, so the call goes through
 * the lock it sees, with the deadline moved onto the real-time clock. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                            const struct timespec* abstime) {
    const int64_t ns_per_s = 1000000000;
    if (clock == CLOCK_REALTIME)
        return pthread_mutex_timedlock(mutex, abstime);
    if (clock != CLOCK_MONOTONIC)
        return EINVAL;
    struct timespec mono;
    struct timespec real;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    int64_t left =
        ((int64_t)abstime->tv_sec - mono.tv_sec) * ns_per_s + (abstime->tv_nsec - mono.tv_nsec);
    if (left < 0)
        left = 0;
    const int64_t ns = real.tv_nsec + left % ns_per_s;
    struct timespec deadline;
    deadline.tv_sec = real.tv_sec + (time_t)(left / ns_per_s + ns / ns_per_s);
    deadline.tv_nsec = (long)(ns % ns_per_s);
    return pthread_mutex_timedlock(mutex, &deadline);
}
