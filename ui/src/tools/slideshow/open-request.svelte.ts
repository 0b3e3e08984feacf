// A slideshow another part of the window wants opened in the Slideshow tool
// (one just made from a filter set): the tool takes it when it is active,
// opens its settings and empties the slot.

export const slideshowRequest = $state<{ id: number | null }>({ id: null });
