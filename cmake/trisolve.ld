/* SPDX-License-Identifier: BSD-3-Clause */
/* What trisolve.dll is made of, for GNU ld (i386pep), which links it from
 * the library's own objects alone (-nostdlib): its code, read-only
 * constants, unwind tables, export table, version resource and, if any
 * address in it needed one, base relocations. Everything else is a link
 * error (--orphan-handling=error): no writable data, no import table, no
 * .CRT initialiser lists, no TLS directory, no constructor lists.
 *
 * The default script ends the (empty) import list with a null entry
 * anyway, which gives even a DLL that imports nothing an import directory;
 * this one has none. The entry point is set on the command line (-e 0): a
 * DLL with AddressOfEntryPoint 0 has nothing called at load or unload. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
  }
  /* The x64 unwind tables: every function's entry, so that exceptions,
     debuggers and profilers walk through the library's frames. */
  .pdata BLOCK(__section_alignment__) : { KEEP(*(.pdata*)) }
  .xdata BLOCK(__section_alignment__) : { KEEP(*(.xdata*)) }
  .edata BLOCK(__section_alignment__) : { *(.edata) }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP(*(.rsrc))
    KEEP(*(SORT(.rsrc$*)))
  }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }

  /* Every object has these sections, empty: the library keeps no state. */
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
    *(.bss)
    *(COMMON)
  }
  ASSERT(SIZEOF(.data) == 0, "trisolve.dll must hold no writable data: the library keeps no state")

  /DISCARD/ :
  {
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }

  /* DWARF, moved to trisolve.dll.debug after the link. */
  .debug_aranges  BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_aranges) }
  .debug_info     BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_info) }
  .debug_abbrev   BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_abbrev) }
  .debug_line     BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line) }
  .debug_frame    BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_frame*) }
  .debug_str      BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_str) }
  .debug_line_str BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_line_str) }
  .debug_loc      BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loc) }
  .debug_loclists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_loclists) }
  .debug_ranges   BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_ranges) }
  .debug_rnglists BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_rnglists) }
  .debug_macro    BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_macro) }
  .debug_addr     BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_addr) }
  .debug_str_offsets BLOCK(__section_alignment__) (NOLOAD) : { *(.debug_str_offsets) }
}
