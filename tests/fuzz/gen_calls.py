#!/usr/bin/env python3
"""Writes the call table of the fuzz targets and of the detached-state test
from the public header.

Every exported function becomes one entry that draws its arguments from an
Input (the fuzz input, or the test's fixed arguments); the file that includes
the table defines Input, Call and the walk callbacks on_route, on_mc and
on_nqos.  Buffers are allocated one per argument with exactly the size the
function's contract asks for, so that AddressSanitizer sees any access past
them; a buffer the function only reads is asked for as in.buffer<const T>,
one it writes as in.buffer<T>.  A parameter this script has no rule for stops the build: a function
added to the header is never silently left out.

usage: gen_calls.py wanboard.h calls.inc
"""
import re
import sys

# Fixed-size byte buffers, by parameter name.
BYTES = {'mac': 6, 'address': 16, 'addr': 16, 'prefix': 16, 'second_address': 16}
# Opaque blocks, by function.
BLOCKS = {
    'wanboard_set_conn_statistic': 'WANBOARD_CONN_STATISTIC_SIZE',
    'wanboard_get_conn_statistic': 'WANBOARD_CONN_STATISTIC_SIZE',
    'wanboard_add_mc_log_entry': 'WANBOARD_MC_LOG_ENTRY_SIZE',
    'wanboard_get_mc_log_entry': 'WANBOARD_MC_LOG_ENTRY_SIZE',
}
# Functions whose scalar outputs must all be given (the others skip NULL ones).
REQUIRED_OUTPUTS = {'wanboard_get_errorstatus', 'wanboard_get_ipv6_errorstatus', 'wanboard_get_ntp_servers'}
NUMBER_NAMES = {'conn', 'sel', 'sg'}
SCALARS = {'int', 'unsigned int', 'int32_t', 'uint32_t', 'int16_t', 'uint16_t', 'uint8_t', 'uint64_t'}
CALLBACKS = {'wanboard_route_cb': 'on_route', 'wanboard_mc_cb': 'on_mc', 'wanboard_nqos_cb': 'on_nqos'}


def parse(header):
    text = re.sub(r'/\*.*?\*/', '', open(header).read(), flags=re.S)
    for m in re.finditer(r'WANBOARD_API\s+([^;(]*?)\s*\b(\w+)\s*\(([^)]*)\)\s*;', text, re.S):
        ret, name, params = ' '.join(m.group(1).split()), m.group(2), m.group(3)
        ps = [] if params.strip() in ('', 'void') else [' '.join(p.split()) for p in params.split(',')]
        out = []
        for p in ps:
            pm = re.match(r'(.*?)\s*(\w+)$', p)
            if not pm:
                sys.exit('%s: cannot read parameter "%s"' % (name, p))
            out.append((pm.group(1).replace(' *', '*').replace('* ', '*'), pm.group(2)))
        yield ret, name, out


def sized_pair(params, i):
    """A buffer whose size is the next parameter."""
    return i + 1 < len(params) and params[i + 1][1] in ('size', 'size1', 'size2', 'count', 'length')


def element(typ):
    """The byte type of a buffer: const for one the function only reads."""
    return 'const uint8_t' if typ.startswith('const ') else 'uint8_t'


def emit(ret, name, params):
    lines, args, i = [], [], 0
    while i < len(params):
        typ, pname = params[i]
        v = 'a%d' % i
        if typ == 'int' and pname in NUMBER_NAMES:
            lines.append('int %s = in.number();' % v)
        elif typ == 'int' and pname == 'timeout_ms':
            # Waits stay short: 0 or 1 ms.
            lines.append('int %s = in.scalar<uint8_t>() & 1;' % v)
        elif typ == 'wanboard_snapshot*':
            # The storage outlives the call: it stays the thread's view for
            # the calls that follow, which then read it.
            lines.append('static wanboard_snapshot storage;')
            lines.append('wanboard_snapshot *%s = in.scalar<uint8_t>() & 1 ? &storage : nullptr;' % v)
        elif typ in SCALARS and pname == 'length':
            lines.append('%s %s = in.size<%s>();' % (typ, v, typ))
        elif typ in SCALARS:
            lines.append('%s %s = in.scalar<%s>();' % (typ, v, typ))
        elif typ == 'const char*':
            lines.append('const char *%s = in.text();' % v)
        elif typ == 'char*' and sized_pair(params, i):
            st = params[i + 1][0]
            lines.append('%s n%d = in.size<%s>();' % (st, i, st))
            lines.append('char *%s = in.buffer<char>(in.room(n%d));' % (v, i))
            args += [v, 'n%d' % i]
            i += 2
            continue
        elif typ == 'const uint8_t*' and pname == 'payload':
            # The length comes before the payload.
            lines.append('const uint8_t *%s = in.buffer<const uint8_t>(a%d);' % (v, i - 1))
        elif typ == 'wanboard_rate_sample*' and sized_pair(params, i):
            st = params[i + 1][0]
            lines.append('%s n%d = in.size<%s>();' % (st, i, st))
            lines.append('wanboard_rate_sample *%s = in.buffer<wanboard_rate_sample>(n%d < 20 ? n%d : 20);'
                         % (v, i, i))
            args += [v, 'n%d' % i]
            i += 2
            continue
        elif typ in ('uint8_t*', 'const uint8_t*') and pname in BYTES:
            lines.append('%s%s = in.buffer<%s>(%d);' % (typ.replace('*', ' *'), v, element(typ), BYTES[pname]))
        elif typ in ('void*', 'const void*') and name in BLOCKS:
            lines.append('%s%s = in.buffer<%s>(%s);' % (typ.replace('*', ' *'), v, element(typ), BLOCKS[name]))
        elif typ == 'wanboard_dhcpoption*':
            lines.append('wanboard_dhcpoption *%s = in.buffer<wanboard_dhcpoption>(1);' % v)
        elif typ.endswith('*') and typ[:-1] in SCALARS | {'int'}:
            lines.append('%s *%s = in.output<%s>(%s);' % (typ[:-1], v, typ[:-1],
                         'false' if name in REQUIRED_OUTPUTS else 'true'))
        elif typ in CALLBACKS:
            lines.append('%s %s = in.callback(%s);' % (typ, v, CALLBACKS[typ]))
        elif typ == 'void*' and pname == 'user':
            lines.append('void *%s = &in;' % v)
        else:
            sys.exit('gen_calls.py: no rule for parameter "%s %s" of %s' % (typ, pname, name))
        args.append(v)
        i += 1
    call = '%s(%s)' % (name, ', '.join(args))
    if ret == 'void':
        body = call + ';'
    elif ret.endswith('*') and 'char' in ret:
        body = 'in.looked_at_text(%s);' % call
    elif ret.endswith('*'):
        body = '(void)%s;' % call
    else:
        body = 'in.result(static_cast<long long>(%s));' % call
    return '  {"%s", [](Input &in) {\n    %s\n    %s\n  }},' % (name, '\n    '.join(lines), body)


def main():
    header, out = sys.argv[1], sys.argv[2]
    entries = [emit(*d) for d in parse(header)]
    if len(entries) < 1:
        sys.exit('gen_calls.py: no functions found in ' + header)
    with open(out, 'w') as f:
        f.write('// Generated by gen_calls.py from wanboard.h; do not edit.\n')
        f.write('static const Call kCalls[] = {\n%s\n};\n' % '\n'.join(entries))


if __name__ == '__main__':
    main()
