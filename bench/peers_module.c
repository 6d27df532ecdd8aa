/* Empty on purpose: the imgconv_peers module is the static library linked
   whole, so that its exports can be loaded from Python (see peers.py). */
