// The assistant's card and chat, loaded together when the card is first mounted.
import AskCard from './AskCard.svelte';
import AskChat from './AskChat.svelte';

export default { AskCard, AskChat };
