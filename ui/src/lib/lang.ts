// The user's preferred languages as the back end takes them: the web view's
// list joined with ",", the single language where no list exists, else "en".

export function userLanguages(nav: Pick<Navigator, 'languages' | 'language'> | undefined = globalThis.navigator): string {
  if (nav?.languages && nav.languages.length > 0) return nav.languages.join(',');
  return nav?.language || 'en';
}
