// Keeps a library with no modules of its own yet buildable.
