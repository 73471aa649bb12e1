/* A program built against the installed tree: attaches a private region,
 * stamps itself as the writer and sees itself running. */
#include <stdio.h>
#include <stdlib.h>
#include <wanboard.h>

int main(void) {
  if (wanboard_init() != 0) {
    fprintf(stderr, "consumer: cannot attach the region\n");
    return 1;
  }
  wanboard_set_my_pid();
  int running = wanboard_is_running();
  wanboard_exit();
  printf("consumer: writer running %d\n", running);
  return running == 1 ? 0 : 1;
}
