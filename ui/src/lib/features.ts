// The parts of the interface that are in the page today. A text that sends
// the user to a button, tab or setting is shown only while that part is
// here; whoever builds a part switches it on.

export const features = {
  /** The Ask Vexlo button and its card. */
  assistant: true,
  /** The Settings tab (photo folders, picture analysis, Ask Vexlo). */
  settings: true,
  /** The Processing pill of the tab bar and its panel. */
  processing: true,
  /** The People tab. */
  people: true,
  /** The filter sidebar of Browse, with its list of Auto tags. */
  autoTagList: true,
  /** The Send, Create and Clean up tabs. */
  tools: true,
  /** The map of Browse. */
  map: true,
  /** Trips in the filter sidebar. */
  trips: true,
};

export type Features = typeof features;

/** The numbered steps of the first run, in order; the Ask Vexlo step only with the assistant. */
export function firstRunSteps(f: Features = features): string[] {
  return f.assistant ? ['intro0', 'intro1', 'intro2', 'welcome', 'options'] : ['intro0', 'intro1', 'welcome', 'options'];
}

/** The number of a first-run step and how many there are. */
export function stepOf(id: string, f: Features = features): { n: number; of: number } {
  const steps = firstRunSteps(f);
  return { n: steps.indexOf(id) + 1, of: steps.length };
}
