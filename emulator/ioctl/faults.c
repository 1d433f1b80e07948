/* Failure injection: lines "NODE REQUEST ERRNO [COUNT]" in .emulator/faults. The file is read again when
 * it changes (a test may write it while the program runs); counts are per process and start afresh then. */
#include "emu.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Decides whether a request on a device node should fail with an errno chosen by a test. Each
   query stats the rule file, reparses it if its path, inode, size or modification time differs
   from the last load, and then looks for a matching rule. The parsed rules, their remaining counts
   and the stamp of the loaded file are shared by all threads under one lock, held for both loading
   and matching. */
#define MAX_RULES 64

struct rule {
    char node[PATH_MAX]; /* resolved path of the node */
    char request[48];
    int err;
    long remaining; /* -1: every time */
};

static pthread_mutex_t fault_lock = PTHREAD_MUTEX_INITIALIZER;
static char loaded_path[PATH_MAX];
static struct stat loaded_stat;
static int loaded;
static struct rule rules[MAX_RULES];
static int rule_count;

/* Takes a number from 1 to 4095 or a name such as EIO. 0 means unusable, and load_rules then skips
   the line. */
static int errno_value(const char *word)
{
    char *end;
    long v = strtol(word, &end, 0);
    if (end != word && *end == '\0')
        return v > 0 && v < 4096 ? (int)v : 0;
    for (int e = 1; e < 4096; e++) {
        const char *name = strerrorname_np(e);
        if (name && strcmp(name, word) == 0)
            return e;
    }
    return 0;
}

static void load_rules(const struct emu_node *node, const char *path)
{
    rule_count = 0;
    /* Can be static because the only caller holds fault_lock. */
    static char text[16384];
    if (emu_read_text(path, text, sizeof text) < 0)
        return;
    char *save = NULL;
    for (char *line = strtok_r(text, "\n", &save); line && rule_count < MAX_RULES;
         line = strtok_r(NULL, "\n", &save)) {
        char nodename[PATH_MAX], request[48], err[32];
        long count = -1;
        int fields = sscanf(line, "%4095s %47s %31s %ld", nodename, request, err, &count);
        if (fields < 3 || nodename[0] == '#')
            continue;
        /* The slot is filled in place but counted only at the end, so a line rejected halfway
           leaves it to the next one. */
        struct rule *r = &rules[rule_count];
        r->err = errno_value(err);
        if (!r->err)
            continue;
        char joined[PATH_MAX * 2];
        snprintf(joined, sizeof joined, "%s/%s", node->root, nodename[0] == '/' ? nodename + 1 : nodename);
        /* A symlink such as dev/input/touchscreen0 names the node it points to. */
        if (!realpath(joined, r->node) && snprintf(r->node, sizeof r->node, "%s", joined) >= PATH_MAX)
            continue;
        snprintf(r->request, sizeof r->request, "%s", request);
        /* Without a count the rule never runs out; a count of 0 makes a rule that never fires. */
        r->remaining = fields == 4 ? count : -1;
        rule_count++;
    }
}

int emu_fault(const struct emu_node *node, const char *request)
{
    char path[PATH_MAX];
    emu_state_path(node, "faults", path);
    struct stat st;
    int exists = stat(path, &st) == 0;

    pthread_mutex_lock(&fault_lock);
    if (!exists) {
        rule_count = 0;
        /* Forgetting the load makes a file that appears later be read whatever its stamp. */
        loaded = 0;
    } else if (!loaded || strcmp(path, loaded_path) != 0 || st.st_ino != loaded_stat.st_ino ||
               st.st_size != loaded_stat.st_size || st.st_mtim.tv_sec != loaded_stat.st_mtim.tv_sec ||
               st.st_mtim.tv_nsec != loaded_stat.st_mtim.tv_nsec) {
        load_rules(node, path);
        snprintf(loaded_path, sizeof loaded_path, "%s", path);
        /* This stamp was taken before reading, so a change made during the read still differs at
           the next call. */
        loaded_stat = st;
        loaded = 1;
    }
    int err = 0;
    /* The first rule with uses left wins, so rules for one request follow each other: EIO with
       count 2, then EBUSY with count 1, gives EIO, EIO, EBUSY and then success. */
    for (int i = 0; i < rule_count && !err; i++) {
        struct rule *r = &rules[i];
        if (r->remaining == 0 || strcmp(r->request, request) != 0 || strcmp(r->node, node->path) != 0)
            continue;
        err = r->err;
        if (r->remaining > 0)
            r->remaining--;
    }
    pthread_mutex_unlock(&fault_lock);
    return err;
}
