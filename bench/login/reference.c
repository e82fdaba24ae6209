// The reference side of bench/login: the system's libargon2 through its own high-level call
// (argon2id_hash_raw, which takes its memory from malloc), at the cost of our records.
//   reference rate SECONDS      computes hashes for that long; prints the count per second and the
//                               CPU seconds the process took
//   reference latency COUNT     computes COUNT hashes one after another; prints their median in ms
// The password is a client hash (64 lower-case hexadecimal digits), as in a login.
#include <argon2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s rate SECONDS|latency COUNT MEMORY_KIB PASSES\n", argv[0]);
        return 2;
    }
    const uint32_t memory = (uint32_t)atoi(argv[3]), passes = (uint32_t)atoi(argv[4]);
    const char* password = "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b";
    const char salt[16] = "0123456789abcdef";
    unsigned char hash[32];
    if (strcmp(argv[1], "rate") == 0) {
        const double seconds = atof(argv[2]), start = Now();
        long count = 0;
        while (Now() - start < seconds) {
            if (argon2id_hash_raw(passes, memory, 1, password, 64, salt, 16, hash, 32) != ARGON2_OK) return 1;
            ++count;
        }
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                           (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
        printf("%.1f %.3f\n", (double)count / (Now() - start), cpu);
        return 0;
    }
    const int count = atoi(argv[2]);
    double* times = malloc(sizeof(double) * (size_t)count);
    for (int i = 0; i < count; ++i) {
        const double start = Now();
        if (argon2id_hash_raw(passes, memory, 1, password, 64, salt, 16, hash, 32) != ARGON2_OK) return 1;
        times[i] = (Now() - start) * 1000;
    }
    qsort(times, (size_t)count, sizeof(double), Compare);
    printf("%.3f\n", times[count / 2]);
    free(times);
    return 0;
}
