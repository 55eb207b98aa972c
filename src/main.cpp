/*
 * Entry point: runs the application, then exits with status zero.
 */
#include "app/run.hpp"

int main() {
  quillora::run();
  return 0;
}
