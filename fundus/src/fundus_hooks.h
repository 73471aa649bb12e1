/* Hooks for libfundus's own tests; not part of the public interface. */
#ifndef FUNDUS_HOOKS_H
#define FUNDUS_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

struct crwmmap;

/* Makes the control block's header page (fields and gate) read-only in the
 * calling process, so any write to it from the reader path faults.  -1 when
 * the page size does not allow it. */
int fundus_test_seal_header(struct crwmmap *h);

#ifdef __cplusplus
}
#endif

#endif
