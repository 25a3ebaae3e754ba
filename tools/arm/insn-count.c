/*
 * A TCG plugin for qemu-arm that counts the guest instructions executed.
 *
 *   qemu-arm -cpu cortex-a7 -plugin insn-count.so[,out=FILE][,sym=NAME] PROGRAM...
 *
 * Every instruction adds one to a counter in the translated code itself, so
 * a conditional instruction whose condition fails counts as well, as on the
 * processor's own counter. At exit the count goes to FILE (the number and a
 * newline), or without out= to stderr; both are opened before the program
 * starts, which may then close or redirect its own. With sym=NAME only the instructions of
 * functions whose symbol contains NAME count: the program's own symbols, not
 * those of its shared libraries, and no callees.
 *
 * It builds against both plugin interfaces: version 1 (QEMU 7, Debian 12)
 * has one counter for the whole process, exact for a single thread, and a
 * warning says so when the program started more; from version 2 on (QEMU 9,
 * Debian 13) each thread adds to its own entry of a scoreboard, summed at
 * exit.
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

#if QEMU_PLUGIN_VERSION >= 2
static struct qemu_plugin_scoreboard *scoreboard;
static qemu_plugin_u64 executed;

static int counter_create(void)
{
    scoreboard = qemu_plugin_scoreboard_new(sizeof(uint64_t));
    executed = qemu_plugin_scoreboard_u64(scoreboard);
    return scoreboard != NULL;
}

static void count_insn(struct qemu_plugin_insn *insn)
{
    qemu_plugin_register_vcpu_insn_exec_inline_per_vcpu(insn, QEMU_PLUGIN_INLINE_ADD_U64, executed, 1);
}

static uint64_t counted_total(void)
{
    return qemu_plugin_u64_sum(executed);
}

static int count_exact(unsigned threads)
{
    (void)threads;
    return 1;
}
#else
static uint64_t executed;

static int counter_create(void)
{
    return 1;
}

static void count_insn(struct qemu_plugin_insn *insn)
{
    qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &executed, 1);
}

static uint64_t counted_total(void)
{
    return executed;
}

static int count_exact(unsigned threads)
{
    return threads <= 1;
}
#endif

static char symbol_part[256];
static unsigned threads_seen;
/* Both opened before the program starts: it may close or redirect its own
 * standard error. */
static FILE *out;
static FILE *messages;

static int counted(const struct qemu_plugin_insn *insn)
{
    if (symbol_part[0] == '\0')
        return 1;
    const char *symbol = qemu_plugin_insn_symbol(insn);
    return symbol != NULL && strstr(symbol, symbol_part) != NULL;
}

static void tb_translated(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        if (counted(insn))
            count_insn(insn);
    }
}

static void thread_started(qemu_plugin_id_t id, unsigned int vcpu_index)
{
    (void)id;
    (void)vcpu_index;
    threads_seen++;
}

static void count_report(qemu_plugin_id_t id, void *userdata)
{
    (void)id;
    (void)userdata;
    if (!count_exact(threads_seen))
        fprintf(messages, "insn-count: %u threads ran; the count is not exact\n", threads_seen);
    uint64_t total = counted_total();
    if (out == NULL) {
        fprintf(messages, "insn-count: %" PRIu64 " instructions\n", total);
        fflush(messages);
        return;
    }
    int written = fprintf(out, "%" PRIu64 "\n", total);
    if (fclose(out) != 0 || written < 0)
        fprintf(messages, "insn-count: cannot write the count\n");
    fflush(messages);
}

static int option_copy(char *to, size_t size, const char *value, const char *name)
{
    if (strlen(value) >= size) {
        fprintf(stderr, "insn-count: %s= is too long\n", name);
        return -1;
    }
    strcpy(to, value);
    return 0;
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv)
{
    (void)info;
    int error_fd = dup(STDERR_FILENO);
    messages = error_fd >= 0 ? fdopen(error_fd, "w") : NULL;
    if (messages == NULL) {
        perror("insn-count: standard error");
        return -1;
    }
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "out=", 4) == 0) {
            out = fopen(argv[i] + 4, "w");
            if (out == NULL) {
                fprintf(stderr, "insn-count: cannot create %s\n", argv[i] + 4);
                return -1;
            }
        } else if (strncmp(argv[i], "sym=", 4) == 0) {
            if (option_copy(symbol_part, sizeof symbol_part, argv[i] + 4, "sym") != 0)
                return -1;
        } else {
            fprintf(stderr, "insn-count: unknown option %s (out=FILE, sym=NAME)\n", argv[i]);
            return -1;
        }
    }
    if (!counter_create()) {
        fprintf(stderr, "insn-count: no scoreboard\n");
        return -1;
    }
    qemu_plugin_register_vcpu_init_cb(id, thread_started);
    qemu_plugin_register_vcpu_tb_trans_cb(id, tb_translated);
    qemu_plugin_register_atexit_cb(id, count_report, NULL);
    return 0;
}
