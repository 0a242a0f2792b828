# Seconds the slow tests take (a two-core run), read by CTest. It starts the
# tests with the highest cost first, so that a long test does not begin while
# the other core has nothing left to do; tests not listed count as quick.
# VK_SANITIZER_TREE is set in the sanitizer tree, where tests take longer.
