/// <reference types="svelte" />
/// <reference types="vite/client" />

/** The application's version, put in by the build. */
declare const __VEXLO_VERSION__: string;
