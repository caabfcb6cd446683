#pragma once

// Functions of a deferred library defined in the program as jumps, for a
// program that calls many functions of a library it seldom needs, or calls
// them only on some of its roads. Each function is defined as a jump
// through its own address slot. The slot first holds a binder that keeps
// the caller's argument registers, opens the library, looks the function
// up, stores its address in the slot and jumps to it; later calls jump
// straight through. Unlike TARVO_DEFERRED_FORWARD this needs no signature,
// only the name, and it passes on any arguments, variadic ones included.
//
// The definitions are hidden, so libraries loaded later never bind to
// them. A function left off a list still works: the linker then keeps its
// library among the ones loaded at start (the programs are linked with
// --as-needed), which each program's test of its mapped libraries shows.
// Only functions can wait for a first call: a library whose data the
// program reads is loaded at start.
//
// Use, in a file of the program's own:
//
//   TARVO_DEFERRED_JUMP_LIBRARY(tarvo_libfoo, "libfoo.so.1")
//   asm(TARVO_DEFERRED_JUMP_MACRO
//       "deferred_jump tarvo_libfoo, foo_open\n"
//       "deferred_jump tarvo_libfoo, foo_close\n");
//
// The jumps and the binder are written for x86-64; elsewhere
// TARVO_DEFERRED_JUMPS is 0 and a program loads these libraries at start.

#include "common/loading/deferred_library.hpp"

#if defined(__x86_64__)
#define TARVO_DEFERRED_JUMPS 1
#else
#define TARVO_DEFERRED_JUMPS 0
#endif

#if TARVO_DEFERRED_JUMPS

// A library the jumps of one program's file open; `symbol` is the name the
// assembler lines give it.
#define TARVO_DEFERRED_JUMP_LIBRARY(symbol, soname)                                    \
  extern "C" {                                                                         \
  __attribute__((visibility("hidden"))) ::tarvo::common::DeferredLibrary symbol{soname}; \
  }

// The assembler macro `deferred_jump library, name`: the slot (address,
// name, library), the name's text and the hidden definition of `name`.
#define TARVO_DEFERRED_JUMP_MACRO         \
  ".macro deferred_jump library, name\n"   \
  ".pushsection .data\n"                   \
  ".balign 8\n"                            \
  ".Lslot_\\name\\():\n"                   \
  ".quad .Lbind_\\name\n"                  \
  ".quad .Lname_\\name\n"                  \
  ".quad \\library\n"                      \
  ".popsection\n"                          \
  ".pushsection .rodata.str1.1, \"aMS\", @progbits, 1\n" \
  ".Lname_\\name\\():\n"                   \
  ".asciz \"\\name\"\n"                    \
  ".popsection\n"                          \
  ".pushsection .text\n"                   \
  ".globl \\name\n"                        \
  ".hidden \\name\n"                       \
  ".type \\name, @function\n"              \
  "\\name\\():\n"                          \
  "jmp *.Lslot_\\name\\()(%rip)\n"         \
  ".Lbind_\\name\\():\n"                   \
  "lea .Lslot_\\name\\()(%rip), %r11\n"    \
  "jmp tarvo_deferred_jump_binder\n"       \
  ".size \\name, . - \\name\n"             \
  ".popsection\n"                          \
  ".endm\n"

#endif
