// An AArch64 program whose instruction count is known: 1000 turns of a two-instruction
// loop for every argument it is given, then exit(0).
  .global _start
  .text
_start:
  ldr x0, [sp]       // argc
  sub x0, x0, #1
  mov x2, #1000
  mul x1, x0, x2
  cbz x1, done
loop:
  subs x1, x1, #1
  b.ne loop
done:
  mov x0, #0
  mov x8, #93        // exit
  svc #0
