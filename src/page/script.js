// The home page script.
