#include "app/startup.hpp"

int main(int argc, char** argv) {
  return vella::app::run(argc, argv);
}
