// The database's own ceiling for the login lookup: THREADS client threads, each with a connection of
// its own, run the same prepared SELECT as the server's Login for SECONDS seconds, with a fresh
// parameter bind and the whole (one-row) result read every time. Prints the lookups per second.
//
//   ceiling HOST PORT DATABASE USER PASSWORD NAME THREADS SECONDS
#include <mysql.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char* args[6];
static unsigned port;
static double seconds;
static atomic_long total;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void* loop(void* unused) {
    (void)unused;
    MYSQL* m = mysql_init(NULL);
    unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m, args[0], args[2], args[3], args[1], port, NULL, 0)) {
        fprintf(stderr, "connect: %s\n", mysql_error(m));
        exit(1);
    }
    const char* sql = "SELECT user_id, user_name, user_password FROM users WHERE user_name = ? LIMIT 1";
    MYSQL_STMT* s = mysql_stmt_init(m);
    if (mysql_stmt_prepare(s, sql, strlen(sql))) {
        fprintf(stderr, "prepare: %s\n", mysql_stmt_error(s));
        exit(1);
    }
    long count = 0;
    const double end = now() + seconds;
    char cols[3][256];
    unsigned long lengths[3];
    while (now() < end) {
        MYSQL_BIND p;
        memset(&p, 0, sizeof p);
        unsigned long n = strlen(args[4]);
        p.buffer_type = MYSQL_TYPE_STRING;
        p.buffer = (void*)args[4];
        p.buffer_length = n;
        p.length = &n;
        mysql_stmt_bind_param(s, &p);
        if (mysql_stmt_execute(s) || mysql_stmt_store_result(s)) {
            fprintf(stderr, "execute: %s\n", mysql_stmt_error(s));
            exit(1);
        }
        MYSQL_BIND r[3];
        memset(r, 0, sizeof r);
        for (int i = 0; i < 3; i++) {
            r[i].buffer_type = MYSQL_TYPE_STRING;
            r[i].buffer = cols[i];
            r[i].buffer_length = sizeof cols[i];
            r[i].length = &lengths[i];
        }
        mysql_stmt_bind_result(s, r);
        while (mysql_stmt_fetch(s) == 0) {}
        mysql_stmt_free_result(s);
        ++count;
    }
    atomic_fetch_add(&total, count);
    mysql_stmt_close(s);
    mysql_close(m);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 9) {
        fprintf(stderr, "usage: ceiling HOST PORT DATABASE USER PASSWORD NAME THREADS SECONDS\n");
        return 2;
    }
    args[0] = argv[1];
    port = (unsigned)atoi(argv[2]);
    args[1] = argv[3];
    args[2] = argv[4];
    args[3] = argv[5];
    args[4] = argv[6];
    const int threads = atoi(argv[7]);
    seconds = atof(argv[8]);
    mysql_library_init(0, NULL, NULL);
    pthread_t* t = calloc(threads, sizeof *t);
    for (int i = 0; i < threads; i++)
        pthread_create(&t[i], NULL, loop, NULL);
    for (int i = 0; i < threads; i++)
        pthread_join(t[i], NULL);
    printf("%.0f\n", atomic_load(&total) / seconds);
    return 0;
}
