# Filled in with the asset store.
