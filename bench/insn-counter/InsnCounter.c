/* A qemu-user plug-in that counts the guest instructions a program executes.
 *
 *   qemu-aarch64 -plugin libInsnCounter.so[,outfile=PATH] PROGRAM ARGS...
 *
 * At exit it writes the count, as a decimal number and a newline, to PATH, or as
 * "insns: N" to standard error when no file is named. Each translated block adds its
 * instruction count to one counter inline, so the count costs no callback per block.
 * The guest programs counted here are single-threaded; with several vCPUs the inline
 * adds could race.
 *
 * No Debian package ships qemu's plug-in header, so the few declarations used are
 * written out below from qemu's documented plug-in interface (version 1, as qemu 7.2
 * speaks it). */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;

typedef struct qemu_info_t {
  const char* target_name;
  struct {
    int min;
    int cur;
  } version;
  bool system_emulation;
} qemu_info_t;

enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);

PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t executed;
static char outfile[4096];

/* Called once per block translated: every later run of the block adds its length. */
static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, qemu_plugin_tb_n_insns(tb));
}

static void on_exit_report(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  FILE* out = outfile[0] != '\0' ? fopen(outfile, "w") : NULL;
  if (out != NULL) {
    fprintf(out, "%llu\n", (unsigned long long)executed);
    fclose(out);
  } else {
    fprintf(stderr, "insns: %llu\n", (unsigned long long)executed);
  }
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv) {
  if (info->system_emulation) {
    fprintf(stderr, "InsnCounter counts user-mode programs only\n");
    return -1;
  }
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "outfile=", 8) == 0) {
      snprintf(outfile, sizeof outfile, "%s", argv[i] + 8);
    } else {
      fprintf(stderr, "InsnCounter: unknown argument %s\n", argv[i]);
      return -1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, on_exit_report, NULL);
  return 0;
}
