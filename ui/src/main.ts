import { mount } from 'svelte';
import './app.css';
import App from './app/App.svelte';
import ViewerWindowPage from './viewer/ViewerWindowPage.svelte';
import { isSaverMode } from './lib/api/commands';

async function start(): Promise<void> {
  const target = document.getElementById('app')!;
  if (new URLSearchParams(window.location.search).get('viewer') === '1') {
    document.body.style.margin = '0';
    document.body.style.background = '#111';
    mount(ViewerWindowPage, { target });
    return;
  }
  // The screen-saver page is not part of this build: a saver run gets the
  // main window, as a failed check does.
  await isSaverMode().catch(() => false);
  mount(App, { target });
}

void start();
