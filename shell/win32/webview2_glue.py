#!/usr/bin/env python3
"""Reads the WebView2 SDK's header and writes what mingw needs beside it.

  webview2_uuids.h          one __CRT_UUID_DECL per interface, so that __uuidof works for each
  webview2_unimplemented.h  for tests: for each interface a class whose methods all answer
                            E_NOTIMPL, for fakes to derive from and override a few

Usage: webview2_glue.py WebView2.h OUTPUT_DIR
"""
import pathlib
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(.*?)\s*=\s*0\s*;', re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def uuid_decl(name, guid):
    g = guid.split('-')
    tail = g[3] + g[4]
    parts = ['0x' + g[0], '0x' + g[1], '0x' + g[2]] + ['0x' + tail[i:i + 2] for i in range(0, 16, 2)]
    return f'__CRT_UUID_DECL({name}, {", ".join(parts)})'


def main():
    header = pathlib.Path(sys.argv[1]).read_text(encoding='utf-8', errors='replace')
    out = pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    interfaces = {}
    order = []
    for guid, name, base, body in INTERFACE.findall(header):
        if name in interfaces:
            continue
        methods = []
        for m in METHOD.findall(body):
            text = ' '.join(COMMENT.sub(' ', m).split())
            if not text.startswith('HRESULT STDMETHODCALLTYPE '):
                sys.exit(f'webview2_glue: unexpected method in {name}: {text}')
            methods.append(text)
        interfaces[name] = (guid, base, methods)
        order.append(name)
    if 'ICoreWebView2' not in interfaces:
        sys.exit('webview2_glue: no ICoreWebView2 in the header')

    lines = ['// Generated from WebView2.h by shell/win32/webview2_glue.py. Do not edit.', '#pragma once',
             '#include <WebView2.h>', '']
    lines += [uuid_decl(n, interfaces[n][0]) for n in order]
    (out / 'webview2_uuids.h').write_text('\n'.join(lines) + '\n', encoding='utf-8')

    def all_methods(name):
        guid, base, methods = interfaces[name]
        inherited = all_methods(base) if base in interfaces else []
        return inherited + methods

    lines = ['// Generated from WebView2.h by shell/win32/webview2_glue.py. Do not edit.', '#pragma once',
             '#include "webview2_uuids.h"', '#pragma GCC diagnostic push',
             '#pragma GCC diagnostic ignored "-Wunused-parameter"', 'namespace webview2_unimplemented {', '']
    for name in order:
        lines.append(f'struct {name}_ : public {name} {{')
        for m in all_methods(name):
            lines.append(f'  {m} override {{ return E_NOTIMPL; }}')
        lines.append('};')
    lines += ['', '}  // namespace webview2_unimplemented', '#pragma GCC diagnostic pop']
    (out / 'webview2_unimplemented.h').write_text('\n'.join(lines) + '\n', encoding='utf-8')


if __name__ == '__main__':
    main()
